# The library on Windows: serial ports through the Win32 communications API,
# the pause on the multimedia timer and the performance counter, the maps in
# the user's and the machine's profile. Remote ports, FTDI bit-bang, GPIO and
# desktop notifications are Linux only; asked for one, the library says so.
target_sources(tirvo_parts PRIVATE pause_win32.cpp port_lines_win32.cpp ports/serial_port_win32.cpp
                                   settings/places_win32.cpp reports/trace_file_win32.cpp)
target_link_libraries(tirvo_parts PRIVATE winmm)

add_library(tirvo_exports INTERFACE)
target_sources(tirvo_exports INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/exports.cpp)
target_link_libraries(tirvo_exports INTERFACE tirvo_parts tirvo_headers)

# tirvo.dll. On x64 Windows there is one calling convention (__cdecl and
# __stdcall both name it), and C names carry no decoration there; the .def
# file lists the six exports by their plain names all the same, so that the
# names do not hang on the convention or the compiler, and it is the export
# list itself, as tirvo.map is on Linux: with a .def file the linker exports
# nothing else, and tirvo.h needs no __declspec(dllexport).
add_library(tirvo SHARED tirvo.cpp tirvo.def)
set_target_properties(tirvo PROPERTIES PREFIX "" LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tirvo.def)
target_link_libraries(tirvo PRIVATE tirvo_parts tirvo_exports PUBLIC tirvo_headers)
target_link_options(tirvo PRIVATE -Wl,--no-undefined)
