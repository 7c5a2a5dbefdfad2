@echo off
rem Kestrin uninstall.cmd: for a deployment tool's uninstall command. Run it
rem as SYSTEM (or from an elevated prompt). Puts back what the driver's
rem parameters key held before the first install.cmd, from the copy that
rem install.cmd saved in HKLM\SOFTWARE\Kestrin (only administrators and
rem SYSTEM may change it), then deletes that copy. Restart the computer
rem afterwards, so that the driver reads its old settings again.
rem Exit code: 0 done, or the driver's key is gone (the driver was removed:
rem there is nothing to restore, and the copy is deleted); 1 no saved copy
rem (nothing is changed), or the key could not be restored (the copy is
rem kept).
setlocal DisableDelayedExpansion
set "KEY=HKLM\System\CurrentControlSet\Services\ti21sony\Parameters"
set "STORE=HKLM\SOFTWARE\Kestrin"
set "SAVED=HKLM\SOFTWARE\Kestrin\ti21sony-before"
set "VIEW="
if defined PROCESSOR_ARCHITEW6432 set "VIEW=/reg:64"
reg query "%STORE%" /v Saved %VIEW% >nul 2>&1
if errorlevel 1 goto no_copy
reg query "%KEY%" %VIEW% >nul 2>&1
if errorlevel 1 goto no_key
rem The saved values go back first, replacing the tool's: the key never
rem lacks its values. Then those of the tool's four names that the key did
rem not hold before go.
reg copy "%SAVED%" "%KEY%" /f %VIEW% >nul 2>&1
if errorlevel 1 goto failed
set "FAILED="
for %%V in (UseSWMG MSSlotOnly UseOneLED UseMFUNC) do call :drop_unsaved %%V
if defined FAILED goto failed
reg delete "%STORE%" /f %VIEW% >nul 2>&1
exit /b 0

:drop_unsaved
reg query "%SAVED%" /v %1 %VIEW% >nul 2>&1
if not errorlevel 1 goto :eof
reg query "%KEY%" /v %1 %VIEW% >nul 2>&1
if errorlevel 1 goto :eof
reg delete "%KEY%" /v %1 /f %VIEW% >nul 2>&1
if errorlevel 1 set "FAILED=1"
goto :eof

:no_copy
echo uninstall.cmd: no saved copy in %STORE%: install.cmd has not run here. Nothing was changed.
exit /b 1
:no_key
echo uninstall.cmd: %KEY% is gone (the ti21sony driver was removed): nothing to restore; the saved copy is deleted.
reg delete "%STORE%" /f %VIEW% >nul 2>&1
exit /b 0
:failed
echo uninstall.cmd: %KEY% could not be restored from %SAVED%, which is kept.
exit /b 1
