/*
 * Declares the lookup of a code point's general category.
 */
#pragma once
#include "unicode/utypes.h"
enum { U_DECIMAL_DIGIT_NUMBER = 9 };
int8_t u_charType(int32_t c);
