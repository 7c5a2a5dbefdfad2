@echo off
rem Kestrin install.cmd: for a deployment tool's install command. Run it as
rem SYSTEM (or from an elevated prompt) beside Kestrin.exe. The first time,
rem it saves the values of the driver's parameters key into the registry key
rem HKLM\SOFTWARE\Kestrin, which only administrators and SYSTEM may change,
rem for uninstall.cmd; then it sets the values without restarting (leave the
rem restart to the deployment tool). A copy saved there by hand, as the
rem README says, is kept as the first one. Exit code: 0 done; 1 the key could
rem not be saved (the driver is not installed, or reg.exe did not run), or
rem Kestrin.exe's own code.
rem
rem Every path is quoted and none is expanded inside a parenthesised block,
rem so that it works from any folder (spaces, parentheses, ampersands).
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
rem A 32-bit cmd.exe on 64-bit Windows sees a redirected HKLM\SOFTWARE:
rem the saved copy is always kept in the 64-bit view.
set "VIEW="
if defined PROCESSOR_ARCHITEW6432 set "VIEW=/reg:64"
set "HERE=%~dp0"
set "STAGE="
rem The saved copy is complete once its Saved value exists: a later install
rem keeps it.
"%REG%" query "%STORE%" /v Saved %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="0" goto set_values
if not "%CODE%"=="1" goto no_reg
rem A copy that install.cmd did not start (it marks its own Saving before it
rem copies) was saved by hand: it is the first one.
"%REG%" query "%SAVED%" %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto save
if not "%CODE%"=="0" goto no_reg
"%REG%" query "%STORE%" /v Saving %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto keep_by_hand
if not "%CODE%"=="0" goto no_reg
:save
rem The key's values go into a staging key first, and from there into the
rem saved copy only while no install has saved it: an install beside this
rem one sets the values only after it has saved them, so what this run
rem copied is the key as it was before either. Copies of the same values
rem may meet in the saved copy; none is ever deleted. (Two installs started
rem in the same second may share a staging key: cmd seeds RANDOM with the
rem time. Both write the values of before into it; where the other one
rem deletes it first, that one has saved them.)
set "STAGE=%STORE%\saving-%RANDOM%-%RANDOM%-%RANDOM%"
"%REG%" copy "%KEY%" "%STAGE%" /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto not_saved
if not "%CODE%"=="0" goto no_reg
"%REG%" query "%STORE%" /v Saved %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="0" goto staged
if not "%CODE%"=="1" goto no_reg
"%REG%" add "%STORE%" /v Saving /t REG_DWORD /d 1 /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto not_saved
if not "%CODE%"=="0" goto no_reg
"%REG%" copy "%STAGE%" "%SAVED%" /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto saved_by_another
if not "%CODE%"=="0" goto no_reg
"%REG%" add "%STORE%" /v Saved /t REG_DWORD /d 1 /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto not_saved
if not "%CODE%"=="0" goto no_reg
:staged
"%REG%" delete "%STAGE%" /f %VIEW% >nul 2>&1
:set_values
"%HERE%Kestrin.exe" /n
exit /b %ERRORLEVEL%
:saved_by_another
"%REG%" query "%STORE%" /v Saved %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="0" goto staged
if "%CODE%"=="1" goto not_saved
goto no_reg
:keep_by_hand
"%REG%" add "%STORE%" /v Saved /t REG_DWORD /d 1 /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto not_saved
if not "%CODE%"=="0" goto no_reg
echo install.cmd: keeps the copy saved by hand in %SAVED% as the key's values before the first install.
goto set_values
:not_saved
if defined STAGE "%REG%" delete "%STAGE%" /f %VIEW% >nul 2>&1
echo install.cmd: %KEY% could not be saved: is the ti21sony driver installed? Nothing was changed.
exit /b 1
:no_reg
if defined STAGE "%REG%" delete "%STAGE%" /f %VIEW% >nul 2>&1
echo install.cmd: reg.exe did not run (exit code %CODE%), so %KEY% could not be saved; it was not changed.
exit /b 1
