@echo off
rem Kestrin self-test kit: runs the end-to-end tests of Kestrin.exe on this
rem Windows.   selftest.cmd [PATH\Kestrin.exe]
echo Kestrin self-test: runs the end-to-end tests of Kestrin.exe on this machine.
echo It creates HKLM\System\CurrentControlSet\Services\ti21sony and deletes it
echo again, and works in a new folder in %%TEMP%% (kestrin-e2e-N), which it removes.
echo Meant for a disposable machine (a VM, Windows Sandbox, a CI runner), run
echo as administrator. It refuses a machine that has the ti21sony driver, and
echo never restarts the computer: every program Kestrin.exe starts is ended
echo before it runs.
echo.
setlocal
if "%~1"=="" (set "KESTRIN_EXE=%~dp0Kestrin.exe") else (set "KESTRIN_EXE=%~f1")
if not exist "%KESTRIN_EXE%" (
  echo selftest: no Kestrin.exe at %KESTRIN_EXE%: unzip the kit beside it, or give its path
  exit /b 2
)
echo Testing %KESTRIN_EXE%
set "REPORT=%~dp0selftest-report.xml"
if exist "%REPORT%" del "%REPORT%"
"%~dp0kestrin_e2e.exe" --gtest_output=xml:"%REPORT%"
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" exit /b %CODE%
rem The report is written only when every test has run: without it the test
rem program ended early, whatever its exit code says.
if not exist "%REPORT%" (
  echo selftest: FAILED: the test program ended before its last test; no report was written
  exit /b 1
)
exit /b 0
