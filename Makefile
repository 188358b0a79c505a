# Everyday commands. Each one installs what is missing first.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
PACKAGE_BUILD ?= build-package
FUZZ_BUILD  ?= build-fuzz
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 180
CMAKE_FLAGS ?=
# The compiler cache is found at configure time (CMakeLists.txt), after `deps` has
# installed it. Paths relative to the checkout and the build folder are left out of
# the hash, so that another clone of the same sources hits the same entries (its
# debug information then names the folder of the first build).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build programs build-asan build-tsan test test-asan test-tsan bench run demo screenshots fuzz format udev-rule \
        lab-server package package-check fresh-check clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BENCH=OFF $(CMAKE_FLAGS)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# ThreadSanitizer: only the tests whose work runs on the server worker's thread (the
# label "threads"), and what they run.
$(TSAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQEL_TSAN=ON -DQEL_BENCH=OFF $(CMAKE_FLAGS)

build-tsan: deps $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target thread-tests

# The plain build and the sanitizer build both run every test; the ThreadSanitizer
# build runs the tests labelled "threads".
test: build build-asan build-tsan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L threads

test-tsan: build-tsan
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L threads

test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash scripts/run-benchmarks.sh $(BUILD)

# The programs alone: `run` and `demo` build no test and no benchmark.
programs: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target qel qel-cli qel-virtual-instrument

run: programs
	./$(BUILD)/qel

demo: programs
	./$(BUILD)/qel-virtual-instrument demo/scenario.json -- ./$(BUILD)/qel

screenshots: build
	@bash scripts/screenshots.sh $(BUILD)

# Coverage-guided fuzzing of the decoders: FUZZ_SECONDS for each target.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	    -DQEL_FUZZ=ON -DQEL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# A private Firebird server on 127.0.0.1 for trying projects on a server; Ctrl-C
# stops it. It prints the server, port, path and login to use.
lab-server: deps
	@bash scripts/lab-server.sh run

# Lets a user without root open the instrument (run as root, then plug it in again).
udev-rule:
	install -D -m 0644 packaging/udev/60-qel-instrument.rules /etc/udev/rules.d/60-qel-instrument.rules
	-udevadm control --reload-rules && udevadm trigger --subsystem-match=usb --attr-match=idVendor=03eb

# The Debian package build/qel_<version>_<arch>.deb (docs/packaging.md), from a build
# of the programs alone (no tests, no benchmarks; the compiler cache shares the objects).
$(PACKAGE_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF $(LAUNCHER) $(CMAKE_FLAGS)

package: deps $(PACKAGE_BUILD)/CMakeCache.txt
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target qel qel-cli qel-virtual-instrument qel_package_files
	rm -f $(BUILD)/qel_*.deb $(PACKAGE_BUILD)/qel_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	mkdir -p $(BUILD) && cp $(PACKAGE_BUILD)/qel_*.deb $(BUILD)/
	@ls $(BUILD)/qel_*.deb

# (as root) lintian, then the package installed and used by a new user without root,
# then removed again with that user.
package-check: package $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target x11-close-window
	@bash scripts/package-check.sh $(BUILD)

# (as root) The README's commands on a new minimal Debian 12 root, as a newcomer
# runs them: set-up, `make test`, then `make package-check` (scripts/fresh-check.sh).
fresh-check:
	@bash scripts/fresh-check.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
