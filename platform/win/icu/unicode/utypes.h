// The few ICU declarations the tag library uses, answered by Windows' own
// text services in the Windows build of the library.
#pragma once
#include <stdint.h>
typedef char16_t UChar;
typedef enum UErrorCode { U_ZERO_ERROR = 0, U_ILLEGAL_ARGUMENT_ERROR = 1, U_BUFFER_OVERFLOW_ERROR = 15 } UErrorCode;
#define U_FAILURE(x) ((x) > U_ZERO_ERROR)
#define U_SUCCESS(x) ((x) <= U_ZERO_ERROR)
