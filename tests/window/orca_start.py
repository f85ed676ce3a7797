"""Starts Debian's Orca (/usr/bin/orca) with the arguments given, as it is
started from a desktop, except that it does not refuse to start when another
Orca runs for the same user: the listener's Orca lives on its own display and
buses and meets no other, while the developer running the tests may well have
a screen reader of their own running."""
import importlib.machinery
import importlib.util
import sys

loader = importlib.machinery.SourceFileLoader("orca_cli", "/usr/bin/orca")
spec = importlib.util.spec_from_loader("orca_cli", loader)
cli = importlib.util.module_from_spec(spec)
loader.exec_module(cli)
cli.otherOrcas = lambda: []
sys.exit(cli.main())
