// The program's two ways of running without a window.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "port_claim.h"
#include "rig_server.h"

namespace program {

// The port the program drives.
inline const std::string kPortName = "COM1:";

// --set: tunes once to `kilohertz` and says on `out` what it set. Nothing is
// sent when the value is out of range, when another ics307 has the port (said
// on `err`, with how to reach it instead), when the port's claim cannot be
// taken (see ClaimPort) or when the port cannot be opened.
// The exit status: 0 when the word went out whole, as the port-line library
// says at its strobe (on a remote port: every change confirmed by the
// server); otherwise 1, with a line on `err` and nothing on `out`.
int SetOnce(std::string_view kilohertz, std::ostream& out, std::ostream& err);

// --no-window: serves Hamlib clients at `address` until SIGTERM or SIGINT,
// then finishes the word in flight and the latest one, and returns the exit
// status. It does not start (status 1) when the port's claim cannot be taken
// (see ClaimPort). With `restore`, the last frequency kept (see last_frequency.h) is
// set once before the first client is served. Call it before any other
// thread starts: it blocks both signals.
int ServeWithoutWindow(const station::ListenAddress& address, std::ostream& err, bool restore = false);

// --calibrate: from what a counter reads on CLK2 (`reading`, Hz) while the
// chip holds the word last set on this COM1 (see ChooseKeptSet: the user's
// or the system service's, whichever is newer), works out the board's
// reference, writes it into the user's settings file (see
// SetReferenceInSettings) and says on `out` what it was worked out from (the
// word, its frequency, where it was kept and when), the old and new reference
// and the difference in ppm. Refuses (status 1, why on `err`, nothing
// written) a reading that is not a frequency or more than 1000 ppm from what
// the word makes from the reference in use, or when the word is not known.
int Calibrate(std::string_view reading, std::ostream& out, std::ostream& err);

// Keeps every word that reaches the chip, from any tuner of the process,
// in the last-frequency file; problems writing it are said on `err`.
void KeepLastFrequency(std::ostream& err);
// Waits until the last word handed on is written, and says on the stream
// KeepLastFrequency was given when it could not be: at the end of every way
// of running, after the tuner has closed.
void FinishKeeping();

// What to tell the user when another ics307 has the port: one line, or
// empty when none has it.
std::string OtherHolder(std::string_view kilohertzExample);

// Takes the claim on the port for this process, noting `listening`, or says
// on `err` why not and gives none. When another ics307 holds it, that is said
// with how to reach it (using `hzExample`) and *held is set. When something
// else holds the claim's file (longer than another ics307's look at it
// takes) or stands in its place, *inTheWay is set: --set and the window-less
// server then leave the port alone, as nobody could tell that they have it.
// Without a fit runtime folder no ics307 of the user's can claim the port:
// that is said when a folder was named, and the port is used all the same.
std::optional<PortClaim> ClaimPort(const std::string& listening, std::string_view hzExample, std::ostream& err,
                                   bool* held, bool* inTheWay = nullptr);

}  // namespace program
