@echo off
rem Kestrin uninstall.cmd: for a deployment tool's uninstall command. Run it
rem as SYSTEM (or from an elevated prompt). Puts back what the driver's
rem parameters key held before the first install.cmd: deletes every value
rem of the key, imports the saved copy, then deletes that copy. Restart the
rem computer afterwards, so that the driver reads its old settings again.
rem Exit code: 0 done; 1 no saved copy, or the key could not be restored.
setlocal
set "KEY=HKLM\System\CurrentControlSet\Services\ti21sony\Parameters"
set "SAVED=%ProgramData%\Kestrin\ti21sony-before.reg"
if not exist "%SAVED%" goto no_copy
rem An import only adds and replaces values: the deletion comes first, so
rem that values the key did not have before go.
reg delete "%KEY%" /va /f >nul 2>&1
if errorlevel 1 goto failed
reg import "%SAVED%" >nul 2>&1
if errorlevel 1 goto failed
del "%SAVED%"
exit /b 0
:no_copy
echo uninstall.cmd: no saved copy at %SAVED%: install.cmd has not run here. Nothing was changed.
exit /b 1
:failed
echo uninstall.cmd: %KEY% could not be restored from %SAVED%, which is kept.
exit /b 1
