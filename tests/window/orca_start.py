"""Starts Debian's Orca (/usr/bin/orca) with the arguments given, as it is
started from a desktop, except that it does not refuse to start when another
Orca runs for the same user: the listener's Orca lives on its own display and
buses and meets no other, while the developer running the tests may well have
a screen reader of their own running."""
import sys
import types

ORCA = "/usr/bin/orca"
cli = types.ModuleType("orca_cli")
cli.__file__ = ORCA
with open(ORCA, encoding="utf-8") as source:
    exec(compile(source.read(), ORCA, "exec"), cli.__dict__)
cli.otherOrcas = lambda: []
sys.exit(cli.main())
