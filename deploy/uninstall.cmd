@echo off
rem Kestrin uninstall.cmd: for a deployment tool's uninstall command. Run it
rem as SYSTEM (or from an elevated prompt). Puts back what the driver's
rem parameters key held before the first install.cmd, from the copy that
rem install.cmd saved in HKLM\SOFTWARE\Kestrin (only administrators and
rem SYSTEM may change it), then deletes that copy. Restart the computer
rem afterwards, so that the driver reads its old settings again.
rem Exit code: 0 done, or the driver's key is gone (the driver was removed:
rem there is nothing to restore, and the copy is deleted); 1 no saved copy
rem (nothing is changed), or the key could not be read or restored, or
rem reg.exe did not run (the copy is kept).
rem Windows' own programs are called by their full path: cmd would look in
rem the current folder first.
rem Each exit code is read whole: reg.exe answers 0 (done, or found) or 1
rem (failed, or not found); any other code, a negative one among them, is
rem that of a reg.exe that did not run, which "if errorlevel 1" would take
rem for success.
setlocal DisableDelayedExpansion
rem A variable of this name would stand in for every exit code read below.
set "ERRORLEVEL="
set "REG=%SystemRoot%\System32\reg.exe"
set "KEY=HKLM\System\CurrentControlSet\Services\ti21sony\Parameters"
set "STORE=HKLM\SOFTWARE\Kestrin"
set "SAVED=HKLM\SOFTWARE\Kestrin\ti21sony-before"
set "VIEW="
if defined PROCESSOR_ARCHITEW6432 set "VIEW=/reg:64"
set "GONE="
"%REG%" query "%STORE%" /v Saved %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto no_copy
if not "%CODE%"=="0" goto no_reg
"%REG%" query "%KEY%" %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto unread
if not "%CODE%"=="0" goto no_reg
rem The saved values go back first, replacing the tool's: the key never
rem lacks its values. Then those of the tool's four names that the key did
rem not hold before go.
"%REG%" copy "%SAVED%" "%KEY%" /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto failed
set "FAILED="
for %%V in (UseSWMG MSSlotOnly UseOneLED UseMFUNC) do call :drop_unsaved %%V
if defined FAILED goto failed
goto delete_copy

rem :drop_unsaved NAME deletes the value NAME from the key where the saved
rem copy lacks it; FAILED is set where that could not be done or known.
:drop_unsaved
"%REG%" query "%SAVED%" /v %1 %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="0" goto :eof
if not "%CODE%"=="1" set "FAILED=1"
if not "%CODE%"=="1" goto :eof
"%REG%" query "%KEY%" /v %1 %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto :eof
if not "%CODE%"=="0" set "FAILED=1"
if not "%CODE%"=="0" goto :eof
"%REG%" delete "%KEY%" /v %1 /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" set "FAILED=1"
goto :eof

rem The key could not be read. It is gone only where the key above it can be
rem read and does not list it (or, where that one cannot be read either, the
rem services key does not list the driver's); a key that is there but may
rem not be read keeps the tool's values, and the copy stays.
:unread
call :lists HKLM\System\CurrentControlSet\Services\ti21sony HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ti21sony\Parameters
if "%LISTS%"=="no" goto no_key
if "%LISTS%"=="yes" goto unreadable
call :lists HKLM\System\CurrentControlSet\Services HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ti21sony
if "%LISTS%"=="no" goto no_key
goto unreadable

rem :lists PARENT SUBKEY sets LISTS to yes or no where PARENT can be read
rem and does or does not list SUBKEY (its full name, as reg shows it), and
rem to nothing where it cannot be read. A listing counts only where reg
rem ended with 0, which the line "listed" after it shows: a reg that did not
rem run lists nothing, and that is no proof that SUBKEY is gone.
:lists
set "LISTS="
set "LISTED="
rem (Only key names are expanded in the block; Wine's cmd runs no "else"
rem in a for's body.)
for /f "delims=" %%L in ('""%REG%" query "%~1" %VIEW% & if not errorlevel 1 if errorlevel 0 echo listed"') do (
  if /i "%%L"=="%~2" set "LISTS=yes"
  if "%%L"=="listed" set "LISTED=1"
)
if defined LISTED if not defined LISTS set "LISTS=no"
goto :eof

:delete_copy
"%REG%" delete "%STORE%" /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto copy_left
if not defined GONE exit /b 0
echo uninstall.cmd: %KEY% is gone (the ti21sony driver was removed): nothing to restore; the saved copy is deleted.
exit /b 0

:no_copy
echo uninstall.cmd: no saved copy in %STORE%: install.cmd has not run here. Nothing was changed.
exit /b 1
:no_key
set "GONE=1"
goto delete_copy
:unreadable
echo uninstall.cmd: %KEY% cannot be read, so it cannot be restored; the saved copy in %SAVED% is kept.
exit /b 1
:failed
echo uninstall.cmd: %KEY% could not be restored from %SAVED%, which is kept.
exit /b 1
:no_reg
echo uninstall.cmd: reg.exe did not run (exit code %CODE%), so %KEY% was not restored; the saved copy in %SAVED% is kept.
exit /b 1
:copy_left
echo uninstall.cmd: the saved copy in %STORE% could not be deleted (exit code %CODE%); run uninstall.cmd again.
exit /b 1
