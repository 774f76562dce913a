#pragma once
// The logged-on user whose token local file access may run under. This platform runs every
// access as the process's own user, so there is no token.

class CLoggedOnUser {
public:
    void* GetToken() const { return nullptr; }
};
