"""The refusal of a CGMES set whose header depends on many models no document holds, as a user
meets it: `kelvane.parse` of the one document raises, naming the missing models in its details.

Printed: the time to the refusal through the binding at 4,000 and 16,000 models named (each named
twice), its growth per model (1.00 is linear; the list was once built with a scan per name), and
the models the refusal lists. bench_cgmes (native, the same document) times the reader alone.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from timing import best_seconds  # noqa: E402

SIZES = (4_000, 16_000)


def set_depending_on(count):
    named = "".join(f'<md:Model.DependentOn rdf:resource="urn:uuid:m{n}"/>' for n in range(count) for _ in "ab")
    return ('<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:cim="http://iec.ch/TC57/CIM100#" '
            'xmlns:md="http://iec.ch/TC57/61970-552/ModelDescription/1#"><md:FullModel rdf:about="urn:uuid:m0">'
            '<md:Model.profile>http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0</md:Model.profile>'
            f'{named}</md:FullModel><cim:Terminal rdf:ID="_t"><cim:Terminal.ConnectivityNode rdf:resource="#_gone"/>'
            '</cim:Terminal></rdf:RDF>').encode()


def main() -> int:
    import kelvane

    def refusal(text):
        try:
            kelvane.parse(text, "cgmes", name="set.xml")
        except kelvane.KelvaneParseError as error:
            return error
        raise SystemExit("cgmes_missing_models: the set was read, not refused")

    per_model = {}
    for size in SIZES:
        text = set_depending_on(size)
        listed = len(refusal(text).diagnostics[0].details["missing_models"])
        seconds = best_seconds(lambda: refusal(text), 5)
        per_model[size] = seconds / size
        print(f"cgmes_missing_models_ms_{size}_models: {seconds * 1e3:.2f} ms ({listed} models listed)")
    print(f"cgmes_missing_models_per_model_{SIZES[1]}_vs_{SIZES[0]}: {per_model[SIZES[1]] / per_model[SIZES[0]]:.2f} x "
          "(1.00 is linear)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
