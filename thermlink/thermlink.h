/* thermlink: the MX-7310 thermal strip printer library.
 *
 * One printer per process; the library keeps all printer state inside itself and no handle is
 * given to the caller. Every function except THCOnOff returns a 16-bit status (0 = success,
 * the THERMLINK_STATUS_... values below); PrintStrip puts the head temperature (degrees) in the
 * upper byte of its result and the status in the lower byte.
 *
 * Calling order: THCOnOff (optional), InitializePrinter, then any of PrinterStatus, ReadTemp,
 * PrintStrip, LastStripWarning, PrintTestImage, ReadNVRAM, WriteNVRAM, Reset, and finally
 * ShutdownPrinter. Functions that talk to the printer while no port is open return
 * STATUS_PORT_NOT_OPEN. Not thread-safe: the host serialises its calls.
 *
 * Port n (1..4) is the device file named by the environment variable THERMLINK_LPT<n>, by
 * default /dev/lp<n-1>. A raw strip image is strip height lines of THERMLINK_STRIP_WIDTH grey
 * bytes each (0 = black, 255 = white), without a header.
 */
#ifndef THERMLINK_H
#define THERMLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define THERMLINK_STRIP_WIDTH 448
#define THERMLINK_MAX_STRIP_HEIGHT 1792

enum {
    STATUS_SUCCESS = 0,
    STATUS_INTERNAL_PRINTER_ERROR = 1,
    STATUS_OUT_OF_PAPER = 2,
    STATUS_COMMUNICATION_ERROR = 3,
    STATUS_PRINTER_NOT_READY = 4,
    STATUS_INCORRECT_PARAMETER = 5,
    STATUS_PORT_NOT_OPEN = 6,
    STATUS_CANNOT_OPEN_PORT = 7,
    STATUS_DEVICE_ALREADY_OPEN = 8,
    STATUS_DEVICE_NOT_CONNECTED = 9,
    STATUS_PRINTER_COMMAND_TIMEOUT = 10,
    STATUS_PRINTER_INTERNAL_ERROR = 11,
    STATUS_PRINTER_HEAD_UP = 12,
    STATUS_PRINTER_TEMPERATURE_OUT_OF_RANGE = 13,
    STATUS_LAST_STRIP_WARNING = 14,
    STATUS_PRINTER_NOT_CALIBRATED = 15,
    STATUS_HEAD_RESISTANCE_OUT_OF_RANGE = 16,
    STATUS_SMART_CARD_NOT_PRESENT = 17,
    STATUS_SMART_CARD_READ_ERROR = 18,
    STATUS_SMART_CARD_INVALID = 19,
    STATUS_SMART_CARD_OUT_OF_MEDIA = 20,
    STATUS_PRINTER_CUTTER_NOT_HOME = 21,
    STATUS_THC_NO_MEMORY = 2000,
    STATUS_THC_BAD_DITHER = 2005
};

#if defined(__GNUC__)
#define THERMLINK_API __attribute__((visibility("default")))
#else
#define THERMLINK_API
#endif

/* Opens port 1..4, checks the printer and its head calibration (repairing the derived NVRAM
 * values when needed) and builds the thermal-history tables. lightness -3.0..3.0 (positive is
 * lighter), strip_height 0..THERMLINK_MAX_STRIP_HEIGHT lines. Returns 0, or 16 (head resistance
 * out of range, printer ready), or an error; 15 leaves the port open so WriteNVRAM can store a
 * head resistance. */
THERMLINK_API uint16_t InitializePrinter(int8_t port, double lightness, int32_t strip_height);
/* Releases the tables, sends an end of strip and closes the port (6 when nothing was open). */
THERMLINK_API uint16_t ShutdownPrinter(void);
/* Thermal history control on (non-zero) or off, for the next InitializePrinter and PrintStrip;
 * returns the flag. */
THERMLINK_API int32_t THCOnOff(int32_t on);
/* End of strip, with (non-zero) or without the printer's last-strip warning. */
THERMLINK_API uint16_t LastStripWarning(int32_t warn);
/* Prints one strip of strip height x THERMLINK_STRIP_WIDTH grey bytes. Result: status in the
 * low byte, head temperature in the high byte. */
THERMLINK_API uint16_t PrintStrip(const uint8_t* image);
/* Head temperature in degrees; *temperature is written only on success. */
THERMLINK_API uint16_t ReadTemp(uint8_t* temperature);
/* Pulses the printer's reset line, waits for it and reopens the port. */
THERMLINK_API uint16_t Reset(void);
THERMLINK_API uint16_t PrintTestImage(void);
/* Reads the NVRAM block; the outputs are written only when the whole read succeeded.
 * serial_number receives 10 decimal digits, most significant first; firmware_version is the
 * version times 100. */
THERMLINK_API uint16_t ReadNVRAM(uint32_t* total_media_cycles, uint8_t* serial_number,
                                 uint16_t* firmware_version, uint16_t* head_resistance,
                                 uint16_t* duty_cycle, uint16_t* strobe_time_on,
                                 uint8_t* step_offset, uint8_t* grey_level);
/* Stores the calibration values in the printer's NVRAM (duty cycle 0..9); takes effect at the
 * next InitializePrinter. */
THERMLINK_API uint16_t WriteNVRAM(uint16_t head_resistance, uint16_t duty_cycle,
                                  uint16_t strobe_time_on, uint8_t step_offset, uint8_t grey_level);
/* The printer's error word decoded into a status (lowest set bit wins). */
THERMLINK_API uint16_t PrinterStatus(void);

#ifdef __cplusplus
}
#endif

#endif
