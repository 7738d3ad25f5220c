"""The growth checks themselves: a cost in proportion to its input passes them, a quadratic one
fails them, and a busy spell of the machine is measured again rather than believed."""

import pytest

import growth

# Pure Python loops: the linear one makes `size` steps a hundred times over, the quadratic one
# `size` steps for each of `size`.
LINEAR = "for _ in range(100 * size):\n        pass"
QUADRATIC = "for _ in range(size):\n        for _ in range(size):\n            pass"


def linear(size):
    for _ in range(100 * size):
        pass


def quadratic(size):
    for _ in range(size):
        for _ in range(size):
            pass


@pytest.mark.parametrize("call, passes", [(linear, True), (quadratic, False)])
def test_a_quadratic_call_fails_in_process_and_a_linear_one_passes(call, passes):
    def check():
        return growth.grows_linearly(lambda size: size, call, 600, floor=0.002)

    if passes:
        check()
    else:
        with pytest.raises(AssertionError):
            check()


@pytest.mark.parametrize("call, passes", [(LINEAR, True), (QUADRATIC, False)])
def test_a_quadratic_call_fails_in_fresh_processes_and_a_linear_one_passes(call, passes):
    def check():
        return growth.costs_in_proportion("", call, 300, cpu_floor=0.002)

    if passes:
        measured = check()
        assert len(measured) == 4 and all(cpu > 0 for cpu, _ in measured)
    else:
        with pytest.raises(AssertionError):
            check()


def scripted(rounds):
    """A measure of rounds that gives the costs of `rounds` in turn, the last one from then on, and
    notes which rounds were asked for."""
    asked = []

    def measure_round(k):
        asked.append(k)
        return rounds[min(k, len(rounds) - 1)]

    return measure_round, asked


SIZES = [1, 2, 4, 8]


def judged(costs):
    return not growth.excess(SIZES, costs, floor=0.01)


def test_a_busy_spell_is_measured_again_and_passes():
    # The two largest sizes ran while the machine was busy in the first three rounds: a fourth
    # round, undisturbed, shows the cost in proportion.
    busy = [0.1, 0.2, 1.2, 2.4]
    measure_round, asked = scripted([busy, busy, busy, [0.1, 0.2, 0.4, 0.8]])
    least = growth.least_costs(measure_round, judged)
    assert asked == [0, 1, 2, 3]
    assert judged(least) and least == [0.1, 0.2, 0.4, 0.8]


def test_a_quadratic_step_fails_however_often_it_is_measured():
    # A small quadratic part on a linear cost: a tenth of the cost at the smallest size.
    costs = [0.9 * n + 0.1 * n * n for n in SIZES]
    measure_round, asked = scripted([costs])
    least = growth.least_costs(measure_round, judged)
    assert asked == list(range(growth.MOST_ROUNDS))
    assert growth.excess(SIZES, least, floor=0.01) == [(2, 8, costs[1], costs[3])]


def test_costs_at_the_floor_and_the_order_of_the_rounds():
    # Below the floor the cost counts as the floor; the sizes are taken forwards, then backwards.
    assert growth.excess(SIZES, [0.001, 0.002, 0.05, 0.059], floor=0.01) == []
    assert growth.excess(SIZES, [0.001, 0.002, 0.06, 0.07], floor=0.01) == [(1, 4, 0.001, 0.06), (2, 8, 0.002, 0.07)]
    assert growth.excess([1, 2], [1.0, 5.0], floor=0.01, limit=6, factor=2) == []
    assert growth.in_turn(SIZES, 0) == [1, 2, 4, 8] and growth.in_turn(SIZES, 1) == [8, 4, 2, 1]
