@echo off
rem Kestrin install.cmd: for a deployment tool's install command. Run it as
rem SYSTEM (or from an elevated prompt) beside Kestrin.exe. The first time,
rem it saves the values of the driver's parameters key into the registry key
rem HKLM\SOFTWARE\Kestrin, which only administrators and SYSTEM may change,
rem for uninstall.cmd; then it sets the values without restarting (leave the
rem restart to the deployment tool). Exit code: 0 done; 1 the key could not
rem be saved (the driver is not installed), or Kestrin.exe's own 1 or 2.
rem
rem Every path is quoted and none is expanded inside a parenthesised block,
rem so that it works from any folder (spaces, parentheses, ampersands).
setlocal DisableDelayedExpansion
set "KEY=HKLM\System\CurrentControlSet\Services\ti21sony\Parameters"
set "STORE=HKLM\SOFTWARE\Kestrin"
set "SAVED=HKLM\SOFTWARE\Kestrin\ti21sony-before"
rem A 32-bit cmd.exe on 64-bit Windows sees a redirected HKLM\SOFTWARE:
rem the saved copy is always kept in the 64-bit view.
set "VIEW="
if defined PROCESSOR_ARCHITEW6432 set "VIEW=/reg:64"
set "HERE=%~dp0"
rem The saved copy is complete once its Saved value exists: a later install
rem keeps it.
reg query "%STORE%" /v Saved %VIEW% >nul 2>&1
if not errorlevel 1 goto set_values
reg query "%KEY%" %VIEW% >nul 2>&1
if errorlevel 1 goto not_saved
rem Whatever an install that did not finish left of the copy goes first;
rem reg copy makes the copy's key, also for a key without values.
reg delete "%STORE%" /f %VIEW% >nul 2>&1
reg copy "%KEY%" "%SAVED%" /f %VIEW% >nul 2>&1
if errorlevel 1 goto not_saved
reg add "%STORE%" /v Saved /t REG_DWORD /d 1 /f %VIEW% >nul 2>&1
if errorlevel 1 goto not_saved
:set_values
"%HERE%Kestrin.exe" /n
exit /b %ERRORLEVEL%
:not_saved
reg delete "%STORE%" /f %VIEW% >nul 2>&1
echo install.cmd: %KEY% could not be saved: is the ti21sony driver installed? Nothing was changed.
exit /b 1
