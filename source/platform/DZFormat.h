#pragma once
// printf-style formatting into a std::string.

#include <cstdarg>
#include <string>

std::string DZFormatV(const char* format, va_list args);
