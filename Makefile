# make test  - install what is missing, build, run every test
# make demo  - install what is missing, build, run a POS session against the local service
# make soak  - build, then run the long fault soak (tools/fault-soak)
# make fuzz  - build the fuzz targets with clang and run each for FUZZ_TIME seconds
# make dist QVPA_KEY_DIR=<folder> - the Windows kits (32 and 64 bit) with the product key
#           (QVPA_NO_BUILTIN_KEY=1: without a built-in key; QVPA_SIGN_PFX=...: signed)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench soak sanitize tsan fuzz clean windows-deps windows \
        windows64 windows-test dist

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	bash tools/demo.sh $(BUILD)

bench: build
	bash tools/bench.sh $(BUILD)

# The long fault soak: 10,000 operations on 4 devices at a 20% fault rate (SOAK_OPTIONS adds
# or overrides, e.g. SOAK_OPTIONS="--seed 7").
SOAK_OPTIONS ?=
soak: build
	$(BUILD)/tools/fault-soak/fault-soak --operations 10000 --devices 4 --fault-rate 0.2 --seed 1 $(SOAK_OPTIONS)

# Test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DQVPA_SANITIZE=ON -DQVPA_BENCHMARKS=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# The log writer and the objects around its thread, and the driver's devices on parallel
# threads against the local service, under ThreadSanitizer.
TSAN_TESTS = base_log_writer_test base_application_test io_handler_test satispay_e2e_test
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=Debug -DQVPA_TSAN=ON -DQVPA_BENCHMARKS=OFF
	cmake --build $(BUILD)-tsan -j $(JOBS) --target $(TSAN_TESTS)
	set -e; for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS=halt_on_error=1 $$(find $(BUILD)-tsan -type f -name $$t -perm -u+x | head -n 1); done

# Fuzz targets under libFuzzer (clang, AddressSanitizer and UBSan), each run for FUZZ_TIME
# seconds from its seed corpus in fuzz/corpus; tools/fuzz.sh says where inputs and findings go.
FUZZ_TIME ?= 60
FUZZ_TARGETS ?= exports_utf16_fuzz exports_utf8_fuzz device_session_fuzz service_answers_fuzz \
                receipt_codecs_fuzz
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQVPA_FUZZ=ON -DQVPA_BENCHMARKS=OFF -DQVPA_KEY_BITS=1024
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_targets
	set -e; for t in $(FUZZ_TARGETS); do bash tools/fuzz.sh $(BUILD)-fuzz $$t $(FUZZ_TIME); done

# Windows: QVPA_SATISPAY_10.dll (32-bit; windows64: 64-bit) cross-built with MinGW-w64, and
# windows-test: first a run made to fail on purpose, which must end at once and leave nothing
# behind; then both builds' unit tests under Wine, a POS session of the Windows host against
# the native service simulator and the unload test, for each (the 32-bit build under QEMU's
# user-mode emulator where the kernel cannot execute 32-bit programs).
windows-deps:
	@bash tools/install-windows-deps.sh

windows: windows-deps
	cmake -S . -B $(BUILD)-win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake $(CMAKE_FLAGS)
	cmake --build $(BUILD)-win32 -j $(JOBS)

windows64: windows-deps
	cmake -S . -B $(BUILD)-win64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake $(CMAKE_FLAGS)
	cmake --build $(BUILD)-win64 -j $(JOBS)

# The Windows builds of windows-test carry a throw-away key pair made in the native build
# folder, so that their kits (make dist into $(BUILD)/kits, from the same trees, signed with a
# throw-away certificate made beside it) can be tested as a POS vendor uses them:
# tools/windows-test.sh --kits.
KIT_TEST_KEY_DIR = $(abspath $(BUILD))/kit-test-key
windows-test: build
	bash tools/windows/make_test_key.sh $(KIT_TEST_KEY_DIR)
	$(MAKE) windows windows64 CMAKE_FLAGS="$(CMAKE_FLAGS) -DQVPA_KEY_DIR=$(KIT_TEST_KEY_DIR)"
	$(MAKE) dist QVPA_KEY_DIR=$(KIT_TEST_KEY_DIR) DIST_BUILD=$(BUILD) DIST_DIR=$(BUILD)/kits \
	  QVPA_SIGN_PFX=$(KIT_TEST_KEY_DIR)/sign.pfx QVPA_SIGN_PASSWORD_FILE=$(KIT_TEST_KEY_DIR)/sign-password.txt
	python3 tools/windows/failing_run_test.py $(BUILD) $(BUILD)-win64
	bash tools/windows-test.sh --kits $(BUILD)/kits --key-dir $(KIT_TEST_KEY_DIR) \
	  $(BUILD) $(BUILD)-win32 $(BUILD)-win64
	JOBS=$(JOBS) bash tools/windows/no_key_kit_test.sh $(BUILD)-win64 $(KIT_TEST_KEY_DIR) $(BUILD)/kits-no-key

# The Windows kits: $(DIST_DIR)/QVPA_SATISPAY_10-<version>-win32.zip and -win64.zip, and
# $(DIST_DIR)/SHA256SUMS, from Release builds in $(DIST_BUILD)-win32 and $(DIST_BUILD)-win64.
# Both carry the product key pair of QVPA_KEY_DIR (private.pem, public.pem), which is kept
# outside the repository and never changes between releases: every shop's key id registered
# with the built-in key is registered against its public key (docs/windows-kit.md). Without it
# nothing is built, unless QVPA_NO_BUILTIN_KEY=1 asks for kits whose DLL carries no key pair
# (each till makes its own key). QVPA_SIGN_PFX and QVPA_SIGN_PASSWORD_FILE (and
# QVPA_SIGN_TIMESTAMP_URL) sign the DLL and the EXEs; without them the kits are unsigned, said loudly.
DIST_BUILD ?= $(BUILD)-dist
DIST_DIR ?= dist
QVPA_NO_BUILTIN_KEY ?=
DIST_KEY_FLAGS = $(if $(QVPA_NO_BUILTIN_KEY),-DQVPA_BUILTIN_KEY=OFF -DQVPA_KEY_DIR=,-DQVPA_BUILTIN_KEY=ON -DQVPA_KEY_DIR=$(abspath $(QVPA_KEY_DIR)))
DIST_KIT_KEY = $(if $(QVPA_NO_BUILTIN_KEY),--no-builtin-key,--key-dir $(abspath $(QVPA_KEY_DIR)))
dist:
	@if [ -z "$(QVPA_NO_BUILTIN_KEY)" ] && [ -z "$(QVPA_KEY_DIR)" ]; then \
	  echo "make dist: QVPA_KEY_DIR is not set. Give the folder holding the product key pair" \
	       "(private.pem, public.pem), kept outside the repository: make dist QVPA_KEY_DIR=<folder>." \
	       "A kit never carries a generated key: shops registered with the product key would" \
	       "get Unauthorized. QVPA_NO_BUILTIN_KEY=1 builds kits without any built-in key." >&2; \
	  exit 1; fi
	@if [ -z "$(QVPA_NO_BUILTIN_KEY)" ]; then for f in private.pem public.pem; do \
	  [ -f "$(QVPA_KEY_DIR)/$$f" ] || { echo "make dist: $(QVPA_KEY_DIR)/$$f not found:" \
	    "QVPA_KEY_DIR must hold the product key pair (private.pem, public.pem)" >&2; exit 1; }; done; fi
	@$(MAKE) --no-print-directory windows-deps
	cmake -S . -B $(DIST_BUILD)-win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  $(CMAKE_FLAGS) $(DIST_KEY_FLAGS)
	cmake --build $(DIST_BUILD)-win32 -j $(JOBS) --target QVPA_SATISPAY_10 qvpa-host
	cmake -S . -B $(DIST_BUILD)-win64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
	  $(CMAKE_FLAGS) $(DIST_KEY_FLAGS)
	cmake --build $(DIST_BUILD)-win64 -j $(JOBS) --target QVPA_SATISPAY_10 qvpa-host gbusiness-sim
	QVPA_SIGN_PFX="$(QVPA_SIGN_PFX)" QVPA_SIGN_PASSWORD_FILE="$(QVPA_SIGN_PASSWORD_FILE)" \
	  QVPA_SIGN_TIMESTAMP_URL="$(QVPA_SIGN_TIMESTAMP_URL)" \
	  python3 tools/windows/make_kit.py $(DIST_KIT_KEY) --out $(DIST_DIR) $(DIST_BUILD)-win32 $(DIST_BUILD)-win64

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-win32 $(BUILD)-win64 \
	  $(BUILD)-dist-win32 $(BUILD)-dist-win64
