# make run  - install what is missing, build, start Kroventis
# make test - install what is missing, build, run every test
# make test SANITIZE=1 - the same with AddressSanitizer and UBSan
# make bench - build the benchmarks

JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DKRO_SANITIZE=ON
else
BUILD ?= build
endif

CTEST = ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
ifeq ($(strip $(DISPLAY)),)
XRUN = xvfb-run -a -s "-screen 0 1920x1080x24"
else
XRUN =
endif

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p $(BUILD)/work
	cd $(BUILD)/work && $(XRUN) ../bin/Kroventis

test: build
	$(CTEST) -L unit
	# Display tests share one X server: a test that loses a race for the
	# server (focus, display number) gets one more run.
	$(XRUN) $(CTEST) -L 'gl|gui|e2e' --repeat until-pass:2

bench: build

clean:
	rm -rf $(BUILD)
