# make        builds build/win32/BROVANT_USB_UART.dll
# make test   installs what is missing (as root), builds everything and runs every test
# make demo   installs what is missing (as root), builds, and runs the plug-in against an
#             emulated board under Wine
# make dist   the zip for users, in build/dist/

.PHONY: all dll native test test-native test-fuzz test-win32 demo dist deps clean

all: dll

deps:
	@tools/setup-deps

dll:
	cmake --preset win32 >/dev/null
	cmake --build --preset win32

native:
	cmake --preset native >/dev/null
	cmake --build --preset native

test: deps
	$(MAKE) test-native
	$(MAKE) test-fuzz
	$(MAKE) test-win32

test-native: native
	ctest --preset native

test-fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	ctest --preset fuzz

test-win32: dll
	ctest --preset win32

dist: deps
	tools/dist

demo: deps dll
	tools/demo

clean:
	rm -rf build
