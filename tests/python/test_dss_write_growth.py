"""What the OpenDSS write costs grows in proportion to the feeder: a chain of series reactors,
written from its module document (each reactor's line code looked up by name, not searched for)."""

import kelvane._kelvane as native
from dss_engine import stored
from growth import grows_linearly

K = native._KelModule


def reactor_chain(size):
    """The module document's value of a source feeding `size` series reactors in a chain."""
    lines = ["Clear", "New Circuit.c basekv=12.47 bus1=b0"]
    lines += [f"New Reactor.r{i} bus1=b{i} bus2=b{i + 1} r=0.01 x=0.1" for i in range(size)]
    lines.append(f"New Load.ld bus1=b{size} phases=3 kv=12.47 kw=100 kvar=30")
    return stored(K._parse_memory(("\n".join(lines) + "\n").encode(), "chain.dss", "dss"))


def test_series_reactor_write_grows_linearly():
    module = reactor_chain(3)
    script = module._emit_memory("dss")["artifacts"][0]["data"].decode()
    assert [line.split()[1] for line in script.splitlines() if line.startswith("New Reactor.")] == [
        "Reactor.r0", "Reactor.r1", "Reactor.r2"]
    grows_linearly(reactor_chain, lambda module: module._emit_memory("dss"), 4_000, floor=0.02)
