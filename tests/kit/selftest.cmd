@echo off
rem Kestrin self-test kit: runs the end-to-end tests of Kestrin.exe on this
rem Windows.   selftest.cmd [PATH\Kestrin.exe]
rem Every path is quoted and none is expanded inside a parenthesised block,
rem so that the kit works from any folder (spaces, parentheses, ampersands).
rem Exit code 0 only when the test program ran to its verdict and passed.
setlocal DisableDelayedExpansion
rem A variable named ERRORLEVEL would stand in for the exit code read below,
rem and the test framework's selection variables would run fewer tests.
set "ERRORLEVEL="
set "GTEST_FILTER="
set "GTEST_TOTAL_SHARDS="
set "GTEST_SHARD_INDEX="
echo Kestrin self-test: runs the end-to-end tests of Kestrin.exe on this machine.
echo It creates HKLM\System\CurrentControlSet\Services\ti21sony and deletes it
echo again, and works in a new folder in %%SystemRoot%%\Temp that only administrators
echo may change (kestrin-e2e-...), which it removes.
echo Meant for a disposable machine (a VM, Windows Sandbox, a CI runner), run
echo as administrator. It refuses a machine that has the ti21sony driver, and
echo never restarts the computer: every program Kestrin.exe starts is ended
echo before it runs.
echo.
set "KIT=%~dp0"
set "KESTRIN_EXE=%~f1"
if "%~1"=="" set "KESTRIN_EXE=%KIT%Kestrin.exe"
if not exist "%KESTRIN_EXE%" goto no_program
echo Testing "%KESTRIN_EXE%"
set "REPORT=%KIT%selftest-report.xml"
if exist "%REPORT%" del "%REPORT%"
if exist "%REPORT%" goto old_report
"%KIT%kestrin_e2e.exe" --gtest_output=xml:"%REPORT%"
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto failed
rem The report is written only when every test has run: without it the test
rem program ended early, whatever its exit code says.
if not exist "%REPORT%" goto no_report
echo selftest: PASSED
exit /b 0

:failed
echo selftest: FAILED: the test program ended with exit code %CODE%
exit /b %CODE%
:no_report
echo selftest: FAILED: the test program ended before its last test; no report was written
exit /b 1
:no_program
echo selftest: no Kestrin.exe at "%KESTRIN_EXE%": unzip the kit beside it, or give its path
exit /b 2
:old_report
echo selftest: FAILED: an earlier report, "%REPORT%", could not be deleted
exit /b 1
