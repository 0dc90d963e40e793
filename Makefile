# make run  - install what is missing, build, start Kroventis
# make test - install what is missing, build, run every test
# make test SANITIZE=1 - the same with AddressSanitizer and UBSan
# make test SANITIZE=thread - the same with ThreadSanitizer
# make bench - build the benchmarks
# make fuzz - build the fuzz programs with clang, run each one's corpus and fuzz it, 7 s a
#             program in all with at least 2 s of fuzzing after its corpus, half the
#             processors' worth of programs at a time (FUZZ_SECONDS, FUZZ_MIN_SECONDS, FUZZ_JOBS);
#             the loaders' programs link the model of the program's build, so it builds first
# make fuzz-long - a campaign: each program FUZZ_SECONDS (300), its new coverage
#             merged, minimised, into fuzz/corpus/

JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DKRO_SANITIZE=ON
else ifeq ($(SANITIZE),thread)
BUILD ?= build-tsan
CMAKE_FLAGS += -DKRO_SANITIZE=thread
else
BUILD ?= build
endif

ifeq ($(strip $(DISPLAY)),)
# -noreset: Xvfb otherwise resets whenever its last client goes, dropping a
# client that connects meanwhile ("unable to open display") and the server's
# settings with it; test programs come and go all the time.
XRUN = xvfb-run -a -s "-screen 0 1920x1080x24 -noreset"
else
XRUN =
endif

FUZZ_BUILD = $(BUILD)/fuzz

.PHONY: all deps configure build run test fuzz fuzz-long bench clean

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

# Every label runs even when one fails; the last line sums them up.
test: build
	scripts/check-includes
	@fuzz=0; $(MAKE) fuzz || { fuzz=1; echo "make fuzz failed: its findings are named above"; }; \
	scripts/run-tests $(BUILD) $(JOBS) $(XRUN) && [ $$fuzz -eq 0 ]

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz: build $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/run-fuzz $(FUZZ_BUILD)

fuzz-long: build $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	FUZZ_SECONDS=$${FUZZ_SECONDS:-300} FUZZ_MERGE=1 FUZZ_CAMPAIGN=1 scripts/run-fuzz $(FUZZ_BUILD)

bench: build

clean:
	rm -rf $(BUILD)
