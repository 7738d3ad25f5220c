"""Chains of OpenDSS `like=` copies of every kind, as scripts of a given number of links: the
engine comparison and the read benchmark take them from here."""

HEAD = "Clear\nNew Circuit.c basekv=12.47 bus1=b0 phases=3\n"
KRON = ("rmatrix=(0.{r} | 0.05 0.{r} | 0.05 0.05 0.{r} | 0.05 0.05 0.05 0.{r}) "
        "xmatrix=(0.6 | 0.2 0.6 | 0.2 0.2 0.6 | 0.2 0.2 0.2 0.6) units=km kron=y")
MATRICES = "rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6] cmatrix=[3|-1 3|-1 -1 3]"
UNITS = ("km", "kft", "mi")


def lines_over_one_code(size):
    return (HEAD + "New Linecode.mtx nphases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km\n"
            "New Line.l0 bus1=b0 bus2=b1 linecode=mtx length=1 units=km\n"
            + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1}\n" for i in range(1, size)))


def lines_restating_matrices(size):
    return (HEAD + f"New Line.l0 bus1=b0 bus2=b1 phases=3 {MATRICES} units=km length=1\n"
            + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1} {MATRICES}\n" for i in range(1, size)))


def codes_restating_matrices_and_units(size):
    return (HEAD + "New Linecode.c0 nphases=3 rmatrix=[0.3|0.1 0.3|0.1 0.1 0.3] xmatrix=[0.6|0.2 0.6|0.2 0.2 0.6] "
            "units=kft\n"
            + "".join(f"New Linecode.c{i} like=c{i - 1} rmatrix=[0.{i % 9 + 1}|0.1 0.{i % 9 + 1}|0.1 0.1 0.{i % 9 + 1}] "
                      f"xmatrix=[1.{i % 7 + 2}|0.4 1.{i % 7 + 2}|0.4 0.4 1.{i % 7 + 2}] units={UNITS[i % 3]}\n"
                      for i in range(1, size))
            + "".join(f"New Line.l{i} bus1=b0 bus2=b{i + 1} linecode=c{i} length=1 units=km\n"
                      for i in range(max(0, size - 4), size)))


def lines_over_alternating_kron_codes(size):
    return (HEAD + f"New Linecode.k1 nphases=4 {KRON.format(r=2)}\nNew Linecode.k2 nphases=4 {KRON.format(r=3)}\n"
            "New Line.l0 bus1=b0 bus2=b1 phases=3 linecode=k1 length=0.1 units=km\n"
            + "".join(f"New Line.l{i} like=l{i - 1} bus1=b{i} bus2=b{i + 1} linecode=k{1 + i % 2}\n"
                      for i in range(1, size)))


def lines_switching_phases(size):
    return (HEAD + "New Line.l0 bus1=b0 bus2=b1 phases=3 r1=0.1 x1=0.3 r0=0.3 x0=0.9 units=km length=1\n"
            + "".join(f"New Line.l{i} like=l{i - 1} phases={3 if i % 2 == 0 else 1} bus1=b{i} bus2=b{i + 1} "
                      f"r1=0.{i % 9 + 1}\n" for i in range(1, size)))


def codes_copied_back_onto_their_original(size):
    # The copy leaves its original active: `~ like=a` copies the copy back onto the original.
    return (HEAD + "New Linecode.z nphases=3 r1=0.1 x1=0.3 units=km\n"
            + "New Linecode.a nphases=3 r1=0.2 like=z\n~ like=a\n" * (size // 2)
            + "New Line.la bus1=b0 bus2=b1 linecode=a length=1 units=km\n"
            "New Line.lz bus1=b0 bus2=b2 linecode=z length=1 units=km\n")


def one_code_copied_onto_again(size):
    return (HEAD + "New Linecode.a nphases=3 r1=0.1 x1=0.3 units=km\n"
            + "New Linecode.b like=a r1=0.2\n" * size + "New Line.l bus1=b0 bus2=b1 linecode=b length=1 units=km\n")


def one_code_edited_again(size):
    return (HEAD + "New Linecode.a nphases=3 r1=0.1 x1=0.3 units=km\n"
            "New Linecode.b nphases=4 rmatrix=(0.2 | 0.05 0.2 | 0.05 0.05 0.2 | 0.05 0.05 0.05 0.2) units=mi\n"
            + "Edit Linecode.b like=a x1=0.4\n" * size
            + "New Line.l bus1=b0 bus2=b1 linecode=b length=1 units=km\n")


LOAD_HEAD = (HEAD + "New Line.l bus1=b0 bus2=b1 r1=0.1 x1=0.3 length=1 units=km\n"
             "New Load.a bus1=b0 kv=12.47 kw=10 kvar=3 model=1 vminpu=0.8\n"
             "New Load.b bus1=b1 kv=12.47 kw=1 pf=0.8 model=5 status=fixed kwh=100\n")
LOAD_TAIL = "Set voltagebases=[12.47]\nCalcvoltagebases\n"


def one_load_copied_onto_again(size):
    return LOAD_HEAD + "".join(f"New Load.b like=a kw={5 + i % 7} bus1=b1\n" for i in range(size)) + LOAD_TAIL


def one_load_edited_again(size):
    # A power factor before the copy marks the statement: the allocation after it makes the kvar
    # of the copied power factor.
    return (LOAD_HEAD + "".join(f"Edit Load.b pf=0.9 like=a xfkva=50 allocationfactor=0.{i % 9 + 1} bus1=b1\n"
                                for i in range(size)) + LOAD_TAIL)


# Chains of copies onto one load, compared load by load.
LOAD_KINDS = {
    "one_load_copied_onto_again": one_load_copied_onto_again,
    "one_load_edited_again": one_load_edited_again,
}

# Generators, PV systems and capacitors copied onto again and again, each target holding values of
# its own before the chain; each link names its bus after the copy.
INJECTION_HEAD = (HEAD + "New Line.l bus1=b0 bus2=b1 r1=0.1 x1=0.3 length=1 units=km\n"
                  "New Generator.a bus1=b0 kv=12.47 kw=100 pf=0.9 model=1\n"
                  "New Generator.b bus1=b1 kv=12.47 kw=5 kvar=2 model=1 status=fixed pvfactor=0.2\n"
                  "New PVSystem.a bus1=b0 kv=12.47 pmpp=100 kva=110 pf=0.9 irradiance=0.8\n"
                  "New PVSystem.b bus1=b1 kv=12.47 pmpp=10 kva=10 pf=0.95 %pmpp=80 kvarmax=3\n"
                  "New Capacitor.a bus1=b0 kv=12.47 kvar=600\n"
                  "New Capacitor.b bus1=b1 kv=12 kvar=100 normamps=100 faultrate=0.2\n")


def one_generator_edited_again(size):
    return INJECTION_HEAD + "".join(f"Edit Generator.b like=a kw={5 + i % 7} bus1=b1\n" for i in range(size)) + LOAD_TAIL


def one_pv_system_edited_again(size):
    return (INJECTION_HEAD + "".join(f"Edit PVSystem.b pf=0.8 like=a pmpp={20 + i % 7} bus1=b1\n" for i in range(size))
            + LOAD_TAIL)


def one_capacitor_edited_again(size):
    return (INJECTION_HEAD + "".join(f"Edit Capacitor.b like=a kvar={100 + i % 7} bus1=b1\n" for i in range(size))
            + LOAD_TAIL)


INJECTION_KINDS = {
    "one_generator_edited_again": one_generator_edited_again,
    "one_pv_system_edited_again": one_pv_system_edited_again,
    "one_capacitor_edited_again": one_capacitor_edited_again,
}

# Chains of line and line code copies, compared line by line.
KINDS = {
    "lines_over_one_code": lines_over_one_code,
    "lines_restating_matrices": lines_restating_matrices,
    "codes_restating_matrices_and_units": codes_restating_matrices_and_units,
    "lines_over_alternating_kron_codes": lines_over_alternating_kron_codes,
    "lines_switching_phases": lines_switching_phases,
    "codes_copied_back_onto_their_original": codes_copied_back_onto_their_original,
    "one_code_copied_onto_again": one_code_copied_onto_again,
    "one_code_edited_again": one_code_edited_again,
}
