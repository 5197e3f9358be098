// The demo's arguments as a JVM would hand them to Wendaro.dll: Java's
// modified UTF-8, whatever the ANSI code page, so that `é` arrives as C3 A9.
#ifndef WENDARO_JAVA_ARGUMENTS_H
#define WENDARO_JAVA_ARGUMENTS_H

#include <cstddef>
#include <string>
#include <vector>

// UTF-16 to modified UTF-8, as GetStringUTFChars makes it: U+0000 as C0 80,
// every other unit below U+0800 in one to two bytes, each UTF-16 unit from
// U+0800 up (so each half of a surrogate pair, paired or not) in three.
std::string modifiedUtf8(const wchar_t *text, size_t length);

// The command line's arguments after the program's name, read as Unicode
// (GetCommandLineW, CommandLineToArgvW) and converted by modifiedUtf8.
std::vector<std::string> javaArguments();

// A Java int written in decimal, as Integer.parseInt takes it: an optional
// + or -, then ASCII digits only, within -2147483648 to 2147483647. False, with
// *value untouched, for anything else (" 2", "2 ", "", "0x1F", 99999999999).
bool readJavaInt(const std::string &text, int *value);

#endif
