/* A host program as a customer would write one: it loads libthermlink.so at run time, finds the
 * exports by name, prints one strip and reports every call's status on standard output.
 *
 * usage: printer_host LIBRARY PORT HEIGHT
 * The strip is a grey wedge, black on the left to white on the right. Exit code 0 when every call
 * succeeded, 1 when one failed, 2 when the library or an export is missing. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "thermlink/thermlink.h"

typedef uint16_t (*TInitializePrinter)(int8_t, double, int32_t);
typedef uint16_t (*TNoArguments)(void);
typedef int32_t (*TThcOnOff)(int32_t);
typedef uint16_t (*TFlag)(int32_t);
typedef uint16_t (*TPrintStrip)(const uint8_t*);
typedef uint16_t (*TReadTemp)(uint8_t*);
typedef uint16_t (*TReadNvram)(uint32_t*, uint8_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*,
                               uint8_t*, uint8_t*);
typedef uint16_t (*TWriteNvram)(uint16_t, uint16_t, uint16_t, uint8_t, uint8_t);

static void* library;
static int failures;

static void* find(const char* name) {
    void* address = dlsym(library, name);
    if (address == NULL) {
        fprintf(stderr, "printer_host: %s missing\n", name);
        exit(2);
    }
    return address;
}

static void report(const char* call, unsigned status) {
    printf("%s %u\n", call, status);
    if (status != STATUS_SUCCESS) {
        ++failures;
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: printer_host LIBRARY PORT HEIGHT\n");
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "printer_host: %s\n", dlerror());
        return 2;
    }
    const int port = atoi(argv[2]);
    const int height = atoi(argv[3]);
    if (height < 1 || height > THERMLINK_MAX_STRIP_HEIGHT) {
        fprintf(stderr, "printer_host: bad height\n");
        return 2;
    }
    TThcOnOff thc_on_off = (TThcOnOff)find("THCOnOff");
    TInitializePrinter initialize = (TInitializePrinter)find("InitializePrinter");
    TNoArguments status = (TNoArguments)find("PrinterStatus");
    TReadTemp read_temp = (TReadTemp)find("ReadTemp");
    TReadNvram read_nvram = (TReadNvram)find("ReadNVRAM");
    TPrintStrip print_strip = (TPrintStrip)find("PrintStrip");
    TFlag last_strip_warning = (TFlag)find("LastStripWarning");
    TNoArguments shutdown = (TNoArguments)find("ShutdownPrinter");
    find("WriteNVRAM");
    find("Reset");
    find("PrintTestImage");

    uint8_t* image = malloc((size_t)height * THERMLINK_STRIP_WIDTH);
    if (image == NULL) {
        return 2;
    }
    for (int i = 0; i < height * THERMLINK_STRIP_WIDTH; ++i) {
        image[i] = (uint8_t)((i % THERMLINK_STRIP_WIDTH) * 255 / (THERMLINK_STRIP_WIDTH - 1));
    }

    thc_on_off(1);
    report("InitializePrinter", initialize((int8_t)port, 0.0, height));
    report("PrinterStatus", status());
    uint8_t temperature = 0;
    report("ReadTemp", read_temp(&temperature));
    printf("temperature %u\n", temperature);
    uint32_t cycles = 0;
    uint8_t serial[10] = {0};
    uint16_t version = 0, resistance = 0, duty = 0, strobe = 0;
    uint8_t offset = 0, grey = 0;
    report("ReadNVRAM",
           read_nvram(&cycles, serial, &version, &resistance, &duty, &strobe, &offset, &grey));
    printf("head resistance %u firmware %u.%02u\n", resistance, version / 100, version % 100);
    const uint16_t printed = print_strip(image);
    report("PrintStrip", printed & 0xFF);
    printf("head temperature %u\n", printed >> 8);
    report("LastStripWarning", last_strip_warning(0));
    report("ShutdownPrinter", shutdown());
    free(image);
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
