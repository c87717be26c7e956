# make        builds the win32 tree: build/win32/BROVANT_USB_UART.dll, the programs beside it and
#             the Wine tests
# make test   installs what is missing (as root), builds everything and runs every test
# make demo   installs what is missing (as root), builds, and runs the plug-in against an
#             emulated board under Wine
# make dist   the zip for users, in build/dist/
# make screenshot  docs/dialog.png, the users' README's picture of the dialog, taken under Wine
# make waveform  docs/session-waveform.png, the users' README's picture of the virtual board's
#             session, drawn by GTKWave from its recording (virtual-board/usbuart-emu/session.vcd)
# make panel-screenshot  docs/panel.png, the users' README's picture of the virtual board's panel
# make session  runs the users' README's session with the virtual board again under Wine and
#             keeps what is made of it: its output, its recording, the README's excerpts and
#             the recording's picture
# make bench  measures the DLL natively and under Wine and writes docs/performance.md
# make soak   the Wine soak for SOAK_STEPS steps (100000); SOAK_SEED picks another run
# make mutants  plants each fault of tests/mutants.txt and checks that the tests catch it

.PHONY: all dll native test test-native test-fuzz test-win32 test-clang test-static \
	test-reproducible demo dist screenshot waveform panel-screenshot session bench soak mutants \
	deps clean

all: dll

# Where bench and soak build their trees: BUILD=/elsewhere keeps them out of build/.
BUILD ?= build
SOAK_STEPS ?= 100000
SOAK_SEED ?= 20240501

deps:
	@tools/setup-deps

# A goal that needs the packages installs them before anything is built: under -j, naming deps
# beside dll would not wait for it. `make` alone (the DLL), `make native` and `make clean` take
# the machine as it is.
ifneq ($(filter-out all dll native clean,$(MAKECMDGOALS)),)
dll native: deps
endif

dll:
	cmake --preset win32 >/dev/null
	cmake --build --preset win32

# The native tests under the sanitizers, and beside them the code as it ships: the allocation
# counters and the instruction-count guard (the bench preset, which the benchmarks measure).
native:
	cmake --preset native >/dev/null
	cmake --build --preset native
	cmake --preset bench >/dev/null
	cmake --build --preset bench

# The native loop first, the fast one; then the fuzzers (a minute, whatever the machine) beside
# the two compilers' Wine loops, each in its tree's pool of prefixes, so that what only Wine
# catches shows as early as it can; then lint and the reproducible build. tools/stages shows
# each stage's output whole when it ends, and names the stages that failed last. Beside the Wine
# loops the fuzzers yield the CPUs (FUZZ_NICE): on a small machine their minute does less, while
# what the Wine tests wait for must not take longer.
test: deps
	+@FUZZ_NICE="nice -n 10" tools/stages --make "$(MAKE)" native fuzz+win32+clang \
	  static+reproducible

test-native: deps native
	ctest --preset native
	ctest --preset bench

FUZZ_NICE ?=
test-fuzz: deps
	cmake --preset fuzz >/dev/null
	$(FUZZ_NICE) cmake --build --preset fuzz
	$(FUZZ_NICE) ctest --preset fuzz

test-win32: deps dll
	ctest --preset win32

# The same DLL from the second compiler, and the Wine tests of the real DLL against it.
test-clang: deps
	cmake --preset win32-clang >/dev/null
	cmake --build --preset win32-clang
	ctest --preset win32-clang

# Formatting, clang-tidy, cppcheck and shellcheck; clang-tidy reads the clang tree's compile
# commands.
test-static: deps
	cmake --preset win32-clang >/dev/null
	tools/lint build/win32-clang

test-reproducible: deps
	tools/check-reproducible

dist: deps
	tools/dist

screenshot: deps dll
	tools/dialog-screenshot build/win32 docs/dialog.png

waveform: deps
	tools/recording-picture virtual-board/usbuart-emu/session.vcd docs/session-waveform.png
panel-screenshot: deps dll
	tools/panel-screenshot build/win32 docs/panel.png

# In prefix 0 of the win32 tree, which a test run leaves free once it ends.
SESSION_KEPT = virtual-board/usbuart-emu/session-output.txt
session: deps dll
	tools/wine-session start build/win32
	tools/virtual-board-session --write build/win32 $(SESSION_KEPT) dist/README.md; \
	  status=$$?; tools/wine-session stop build/win32; exit $$status
	$(MAKE) --no-print-directory waveform

# Only what the demo runs: the DLL, the reference host, the emulated board and usbuart-emu, which
# installs it. The build's lines go to a log, shown when the build fails.
demo: deps
	@echo "demo: building the plug-in, the reference host and the emulated board in build/win32"
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 --target refhost usbuart_emu usbuart-emu >build/win32/demo-build.log 2>&1 || \
	  { cat build/win32/demo-build.log; exit 1; }
	@echo "demo: the reference host runs the plug-in against the emulated board under Wine"
	@tools/demo

bench: deps
	cmake --preset bench -B $(BUILD)/bench >/dev/null
	cmake --build $(BUILD)/bench
	cmake --preset win32 -B $(BUILD)/win32 >/dev/null
	cmake --build $(BUILD)/win32
	bench/report $(BUILD)/bench $(BUILD)/win32 docs/performance.md

soak: deps
	cmake --preset win32 -B $(BUILD)/win32 >/dev/null
	cmake --build $(BUILD)/win32
	tools/wine-session start $(BUILD)/win32
	tools/wine-run $(BUILD)/win32/soak_test.exe $(SOAK_STEPS) $(SOAK_SEED); \
	  status=$$?; tools/wine-session stop $(BUILD)/win32; exit $$status

# Not part of `make test`: a native build and a short fuzz per fault take a while.
mutants: deps
	tools/mutants --doc docs/testing.md

clean:
	rm -rf build
