# The two commands: `make run` and `make test`. Each installs what is
# missing, configures and builds, then runs the tool or every test.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test deps build

deps:
	@sh scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	sh scripts/run-demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) fuzz FUZZ_SECONDS=$(CI_FUZZ_SECONDS)

# Robustness: sanitizer builds, fuzzing and soaks, each in a build folder of
# its own. `make test` runs test-asan and a short fuzz run after the suite.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
CI_FUZZ_SECONDS ?= 60
SOAK_RUNS ?= 200
SOAK_SEED ?= 20240611
SANITIZER_SUPP := $(CURDIR)/tests
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(SANITIZER_SUPP)/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV := TSAN_OPTIONS=suppressions=$(SANITIZER_SUPP)/tsan.supp:die_after_fork=0:halt_on_error=0
TSAN_TESTS := tst_flashcontroller tst_updatetool tst_flashsoak

.PHONY: test-asan test-tsan fuzz soak race

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVFU_SANITIZE=address

$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVFU_SANITIZE=thread

$(FUZZ_BUILD)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVFU_FUZZ=ON

# The unit, QML and robustness tests under AddressSanitizer and UBSan (the
# end-to-end UI runs stay in the normal suite). The two tests that render
# with Mesa's OpenGL under Xvfb run without the leak check: the only leaks
# they report (112 bytes) come from a module of the X/GL stack that is
# unloaded before the report, so no suppression can name it; the same code
# of ours runs with the leak check in the offscreen tests.
ASAN_GL_TESTS := ^(tst_halvorectshape_opengl|tst_qml_controls_gallery)$$
test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) -LE e2e -E '$(ASAN_GL_TESTS)'
	cd $(ASAN_BUILD) && $(ASAN_ENV) ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
		ctest --output-on-failure -j $(JOBS) -R '$(ASAN_GL_TESTS)'

# The flash controller, the update tool and the flashing soak under ThreadSanitizer.
test-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_BUILD) && $(TSAN_ENV) ctest --output-on-failure -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'

# Every libFuzzer target for FUZZ_SECONDS, side by side (FUZZ_JOBS at a time).
fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target vfu_fuzz_targets
	$(ASAN_ENV) bash tests/fuzz/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The long soaks: SOAK_RUNS flashes with faults, 50 download rounds, the race.
soak: build
	cd $(BUILD) && VFU_SOAK_RUNS=$(SOAK_RUNS) VFU_SOAK_SEED=$(SOAK_SEED) ctest --output-on-failure -V -L robustness

race: build
	cd $(BUILD) && ctest --output-on-failure -V -R tst_singleinstancerace
