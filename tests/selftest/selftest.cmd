@echo off
rem The self-test of a Wendaro release: selftest.cmd [FOLDER] (README.md beside it).
rem It starts the self-test program of the processor that this cmd.exe runs on:
rem the ARM64 one on ARM64 Windows, the x64 one on x64 Windows, the x86 one on
rem x86 Windows; that program runs every processor that this Windows runs.
rem The processor's name decides too: under Wine 8.0 on ARM64, PROCESSOR_ARCHITECTURE
rem says x86 to an ARM64 cmd.exe.
setlocal
set "WENDARO_SELFTEST_FOLDER=x86"
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" set "WENDARO_SELFTEST_FOLDER=x64"
if /i "%PROCESSOR_ARCHITEW6432%"=="AMD64" set "WENDARO_SELFTEST_FOLDER=x64"
if /i "%PROCESSOR_ARCHITECTURE%"=="ARM64" set "WENDARO_SELFTEST_FOLDER=arm64"
if /i "%PROCESSOR_ARCHITEW6432%"=="ARM64" set "WENDARO_SELFTEST_FOLDER=arm64"
if /i "%PROCESSOR_IDENTIFIER:~0,3%"=="ARM" set "WENDARO_SELFTEST_FOLDER=arm64"
"%~dp0%WENDARO_SELFTEST_FOLDER%\wendaro_selftest.exe" %*
exit /b %ERRORLEVEL%
