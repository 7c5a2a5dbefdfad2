@echo off
rem cut-rows.cmd FILE THEN FIRST LAST WAY...: release.bats's table of cuts,
rem all in one Wine session (a process start under Wine is dear). For each
rem call number N from FIRST to LAST and each WAY of failing it (up to four
rem of once:1 once:start cut:1 cut:start: see reg_stand_in.cc), one row:
rem   - the state that C:\rows\start.reg sets in one import: the driver's
rem     key as before the install, no store; for FILE uninstall, both as
rem     install.cmd left them (a row whose import fails says so);
rem   - C:\pkg\FILE.cmd with its Nth reg call failing so (SystemRoot names
rem     C:\standin, whose reg.exe is the stand-in);
rem   - with a working reg.exe, THEN: retry (FILE again, then uninstall.cmd
rem     after an install.cmd) or install (install.cmd, then uninstall.cmd);
rem   - the key exported to C:\rows\N-WAY.reg, and a line
rem     "row N WAY FIRSTCODE NEXTCODE LASTCODE STORECODE" (LASTCODE - where
rem     nothing ran; STORECODE: that of reg query of the store).
rem Each file's output goes to C:\rows\N-WAY.log, the failing run's calls
rem to C:\rows\N-WAY.calls.
setlocal DisableDelayedExpansion
set "ERRORLEVEL="
set "REG=%SystemRoot%\System32\reg.exe"
set "KEY=HKLM\System\CurrentControlSet\Services\ti21sony\Parameters"
set "STORE=HKLM\SOFTWARE\Kestrin"
set "FILE=%~1"
set "THEN=%~2"
rem Wine gives each new process its own SystemRoot: the failing run is a
rem cmd of its own that sets it, then hands over to FILE, so that the row
rem reads FILE's exit code whole (a "call" of a batch file under Wine 8
rem ends with 1, whatever its exit code).
>C:\rows\failing.cmd echo @set "SystemRoot=C:\standin"
>>C:\rows\failing.cmd echo @C:\pkg\%FILE%.cmd
if "%THEN%"=="count" goto count
for /l %%N in (%3,1,%4) do for %%W in (%5 %6 %7 %8) do call :row %%N %%W
exit /b 0

rem cut-rows.cmd FILE count: FILE run once through the stand-in, failing
rem nothing: "calls COUNT CODE", the number of its reg calls and its code.
:count
if exist C:\rows\calls rd /s /q C:\rows\calls
md C:\rows\calls
set "KESTRIN_TEST_REG_CALLS=C:\rows\calls"
cmd /c C:\rows\failing.cmd >C:\rows\count.log 2>&1
set "CODE=%ERRORLEVEL%"
set "COUNT="
for /f %%C in (C:\rows\calls\count) do set "COUNT=%%C"
echo calls %COUNT% %CODE%
exit /b 0

:row
set "ROW=%1-%2"
set "ROW=%ROW::=-%"
"%REG%" import C:\rows\start.reg >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto row_not_set
if exist C:\rows\calls rd /s /q C:\rows\calls
md C:\rows\calls
set "KESTRIN_TEST_REG_CALLS=C:\rows\calls"
set "KESTRIN_TEST_REG_FAIL=%1:%2"
cmd /c C:\rows\failing.cmd >"C:\rows\%ROW%.log" 2>&1
set "FIRST=%ERRORLEVEL%"
copy /y C:\rows\calls\calls "C:\rows\%ROW%.calls" >nul 2>&1
set "KESTRIN_TEST_REG_CALLS="
set "KESTRIN_TEST_REG_FAIL="
set "NEXT=-"
set "LAST=-"
if "%THEN%"=="install" goto row_install
cmd /c C:\pkg\%FILE%.cmd >>"C:\rows\%ROW%.log" 2>&1
set "NEXT=%ERRORLEVEL%"
if "%FILE%"=="uninstall" goto row_end
cmd /c C:\pkg\uninstall.cmd >>"C:\rows\%ROW%.log" 2>&1
set "LAST=%ERRORLEVEL%"
goto row_end
:row_install
cmd /c C:\pkg\install.cmd >>"C:\rows\%ROW%.log" 2>&1
set "NEXT=%ERRORLEVEL%"
cmd /c C:\pkg\uninstall.cmd >>"C:\rows\%ROW%.log" 2>&1
set "LAST=%ERRORLEVEL%"
:row_end
"%REG%" export "%KEY%" "C:\rows\%ROW%.reg" /y >nul 2>&1
"%REG%" query "%STORE%" >nul 2>&1
echo row %1 %2 %FIRST% %NEXT% %LAST% %ERRORLEVEL%
goto :eof
:row_not_set
echo row %1 %2 not-set:%CODE% - - -
goto :eof
