@echo off
rem Kestrin install.cmd: for a deployment tool's install command. Run it as
rem SYSTEM (or from an elevated prompt) beside Kestrin.exe. The first time,
rem it saves the driver's parameters key to
rem %ProgramData%\Kestrin\ti21sony-before.reg, for uninstall.cmd; then it
rem sets the values without restarting (leave the restart to the
rem deployment tool). Exit code: 0 done; 1 the key could not be saved (the
rem driver is not installed), or Kestrin.exe's own 1 or 2.
setlocal
set "KEY=HKLM\System\CurrentControlSet\Services\ti21sony\Parameters"
set "SAVED=%ProgramData%\Kestrin\ti21sony-before.reg"
if exist "%SAVED%" goto set_values
if not exist "%ProgramData%\Kestrin" mkdir "%ProgramData%\Kestrin"
reg export "%KEY%" "%SAVED%" /y >nul 2>&1
if errorlevel 1 goto not_saved
:set_values
"%~dp0Kestrin.exe" /n
exit /b %ERRORLEVEL%
:not_saved
echo install.cmd: %KEY% could not be saved: is the ti21sony driver installed? Nothing was changed.
if exist "%SAVED%" del "%SAVED%"
exit /b 1
