# Entry points for a fresh Debian 12 machine (run as root, or with sudo available):
#   make demo    install what is needed, build the suite and run the main job
#   make check   install what is needed, build both flavours and run the whole test suite
JOBS ?= $(shell nproc)

.PHONY: deps demo check build-suite build-release build-asan build-tsan test-release test-asan test-tsan fuzz bench format-check writers-check paths-check

deps:
	bash scripts/install-deps.sh

build-release:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# The ThreadSanitizer run takes only the tests labelled "threads": it builds only their programs.
build-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target threads_tests

# A failed run ends with what each failed test wrote (scripts/ctest-failures.sh).
test-release: build-release
	ctest --preset release -j $(JOBS) || { bash scripts/ctest-failures.sh build/release; exit 1; }

test-asan: build-asan
	ctest --preset asan -j $(JOBS) || { bash scripts/ctest-failures.sh build/asan; exit 1; }

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS) || { bash scripts/ctest-failures.sh build/tsan; exit 1; }

# Each file-format fuzzer runs briefly (seconds per fuzzer).
FUZZ_SECONDS ?= 15
fuzz:
	bash tests/importers/simple/fuzz/run_fuzzers.sh $(FUZZ_SECONDS) $(CURDIR)/build/fuzz-importers
	bash tests/importers/avi/fuzz/run_fuzzers.sh $(FUZZ_SECONDS) $(CURDIR)/build/fuzz-movies

# The benchmarks of the optimised build, briefly (their figures are read, never judged).
bench: build-release
	bash scripts/run-benchmarks.sh build/release 0.05

# Every C++ source follows .clang-format (lists the files that do not).
format-check:
	bash scripts/check-format.sh

# Every file is written through the output claim, but the few writers the check lists.
writers-check:
	bash scripts/check-writers.sh

# Every name becomes a path through the one path step.
paths-check:
	bash scripts/check-paths.sh

check: deps
	$(MAKE) format-check
	$(MAKE) writers-check
	$(MAKE) paths-check
	$(MAKE) fuzz
	$(MAKE) bench
	$(MAKE) test-tsan
	$(MAKE) test-release
	$(MAKE) test-asan

# The demo builds only the suite (libraries, modules, programs), not the tests.
build-suite:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target suite

demo: deps build-suite
	bash scripts/demo.sh build/release
