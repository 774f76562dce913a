#pragma once
// The text of an exception that a pool task caught with catch (...).

#include <exception>
#include <string>

inline std::string ExceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown exception";
    }
}
