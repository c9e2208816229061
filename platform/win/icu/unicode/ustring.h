/*
 * Declares upper-casing, lower-casing and case-insensitive comparison of UTF-16 text given as
 * pointer and length, with failures reported through the UErrorCode argument.
 */
#pragma once
#include "unicode/utypes.h"
#define U_FOLD_CASE_DEFAULT 0
int32_t u_strToUpper(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char* locale,
                     UErrorCode* err);
int32_t u_strToLower(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char* locale,
                     UErrorCode* err);
int32_t u_strCaseCompare(const UChar* a, int32_t aLength, const UChar* b, int32_t bLength, uint32_t options,
                         UErrorCode* err);
