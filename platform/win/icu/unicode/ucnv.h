/*
 * Declares converters between byte charsets and UTF-16: each is opened by name, passed to the
 * calls for either direction and closed afterwards, with failures reported through the UErrorCode
 * argument.
 */
#pragma once
#include "unicode/utypes.h"
struct UConverter;
UConverter* ucnv_open(const char* name, UErrorCode* err);
void ucnv_close(UConverter* conv);
void ucnv_setSubstChars(UConverter* conv, const char* subChars, int8_t len, UErrorCode* err);
int32_t ucnv_toUChars(UConverter* conv, UChar* dest, int32_t destCapacity, const char* src, int32_t srcLength,
                      UErrorCode* err);
int32_t ucnv_fromUChars(UConverter* conv, char* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                        UErrorCode* err);
