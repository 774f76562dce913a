// Encrypts one proxy password for the packed account string ("!!host@user:<output>").
//
//   dzrf_encrypt_password [--key-file PATH]
//
// The password is read from standard input (without echo on a terminal), never from the command
// line, where other users could see it. The key file is PATH, else the setting "sPasswordKeyFile"
// of section "Base" of the configuration named by DZRF_CONFIG; it is created when missing.

#include "platform/DZPassword.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

int Usage()
{
    std::cerr << "usage: dzrf_encrypt_password [--key-file PATH]   (password on standard input)\n";
    return 2;
}

std::string ReadPassword()
{
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved {};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::cerr << "Proxy password: " << std::flush;
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string keyFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key-file") == 0 && i + 1 < argc)
            keyFile = argv[++i];
        else
            return Usage();
    }
    if (keyFile.empty())
        keyFile = DZPassword::getKeyFilePath();
    if (keyFile.empty()) {
        std::cerr << "No key file: give --key-file or set sPasswordKeyFile in section Base of the configuration.\n";
        return 1;
    }

    std::string password = ReadPassword();
    if (password.empty()) {
        std::cerr << "Empty password: nothing to encrypt.\n";
        return 1;
    }
    std::string stored;
    std::string reason;
    const bool ok = DZPassword::encrypt(password, keyFile, stored, &reason);
    password.assign(password.size(), '\0');
    if (!ok) {
        std::cerr << "Encryption failed: " << reason << "\n";
        return 1;
    }
    std::cout << stored << "\n";
    return 0;
}
