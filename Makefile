# The two commands: `make run` and `make test`. Each installs what is
# missing, configures and builds, then runs the tool or every test. The
# build folders, sanitizer options and test selections live in
# CMakePresets.json and the ctest properties; this file only calls them:
# `cmake --preset NAME`, `cmake --build --preset NAME`, `ctest --preset NAME`.
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600
CI_FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
SOAK_RUNS ?= 200
SOAK_SEED ?= 20240611

.PHONY: run test deps build package test-asan test-tsan fuzz soak race windows test-windows

deps:
	@sh scripts/install-deps.sh

build/build.ninja: | deps
	cmake --preset default -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps build/build.ninja
	cmake --build --preset default -j $(JOBS)

run: build
	sh scripts/run-demo.sh build

# The normal suite (with the package checks), then ASan+UBSan, then
# ThreadSanitizer, then a short run of every fuzz target.
test: build
	ctest --preset default -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) fuzz FUZZ_SECONDS=$(CI_FUZZ_SECONDS)

# The Debian package, in build/ (see packaging/).
package: build
	cmake --build --preset default --target package

# The unit, QML and robustness tests under AddressSanitizer and UBSan, in
# build-asan/ (the end-to-end tests stay in the normal suite).
build-asan/build.ninja: | deps
	cmake --preset asan -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

test-asan: deps build-asan/build.ninja
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The unit and robustness tests under ThreadSanitizer, in build-tsan/
# (suppressions: tests/tsan.supp, by library only).
build-tsan/build.ninja: | deps
	cmake --preset tsan -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

test-tsan: deps build-tsan/build.ninja
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Every libFuzzer target for FUZZ_SECONDS, FUZZ_JOBS at a time, in build-fuzz/.
fuzz: deps
	cmake --preset fuzz -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVFU_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(FUZZ_JOBS)

# The long soaks: SOAK_RUNS flashes with faults, 50 download rounds, the race.
soak: build
	VFU_SOAK_RUNS=$(SOAK_RUNS) VFU_SOAK_SEED=$(SOAK_SEED) ctest --preset default -V -L robustness

race: build
	ctest --preset default -V -R tst_singleinstancerace

# The Windows build, cross-compiled with MinGW-w64 into build-windows/ (the
# programs and what they need to run in build-windows/bin). The first run
# also builds Qt for Windows from Debian's sources into a cache folder
# (see scripts/windows/build.sh), which later runs reuse.
WINDOWS_SHOTS ?= build-windows/screenshots

windows:
	JOBS=$(JOBS) sh scripts/windows/build.sh build-windows

# The Windows programs under Wine and Xvfb; screenshots in WINDOWS_SHOTS.
test-windows: windows
	python3 scripts/windows/smoke_test.py --build build-windows --source . --shots $(WINDOWS_SHOTS)
