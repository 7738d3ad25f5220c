# Developer entry points; every target first runs scripts/setup.
VENV := .venv
PYTHON := $(VENV)/bin/python

.PHONY: setup demo test check-asan bench wheel clean

setup:
	@scripts/setup

demo: setup
	@PATH="$(CURDIR)/$(VENV)/bin:$$PATH" $(PYTHON) -m pip install -q --disable-pip-version-check --no-build-isolation .
	@$(PYTHON) examples/demo.py

test: setup
	@scripts/test build/dev

# The sanitized build compiles each source alone: with debug information and the sanitizers' code a
# batch of sources would need several GB of compiler memory.
check-asan: setup
	@KELVANE_BUILD_TYPE=RelWithDebInfo \
	 KELVANE_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	 scripts/test build/asan -DKELVANE_SANITIZE=ON -DKELVANE_UNITY_BUILD=OFF

bench: setup
	@scripts/bench

wheel: setup
	@PATH="$(CURDIR)/$(VENV)/bin:$$PATH" $(PYTHON) -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation -w dist .

clean:
	rm -rf build dist
