"""Shows what Kelvane does today: load the native module and report its release identity."""

import platform

import kelvane
import kelvane._kelvane as native


def main() -> None:
    print(f"kelvane {kelvane.__version__} (native module {native.__file__})")
    print(f"Python {platform.python_version()} on {platform.machine()}")
    print(f"public names: {', '.join(native.__all__)}")


if __name__ == "__main__":
    main()
