@echo off
rem Kestrin install.cmd: for a deployment tool's install command. Run it as
rem SYSTEM (or from an elevated prompt) beside Kestrin.exe. The first time,
rem it saves the values of the driver's parameters key into the registry key
rem HKLM\SOFTWARE\Kestrin, which only administrators and SYSTEM may change,
rem for uninstall.cmd; then it sets the values without restarting (leave the
rem restart to the deployment tool). A copy saved there by hand, as the
rem README says, is kept as the first one. Exit code: 3010 the values are
rem set, restart the computer; 0 the key already held them, and nothing was
rem changed; 1 the key could not be saved (the driver is not installed, or
rem reg.exe did not run), or Kestrin.exe failed or did not run.
rem
rem Cut short at any step, it is run again: each run reads what an earlier
rem one left and finishes it. The values are set only after the copy is
rem complete (the value Saved); a store that an uninstall left marked
rem Restored (the key was restored and checked) is deleted first.
rem
rem Every path is quoted and none is expanded inside a parenthesised block,
rem so that it works from any folder (spaces, parentheses, ampersands).
rem Windows' own programs are called by their full path: cmd would look in
rem the current folder first.
rem Each exit code is read whole: reg.exe answers 0 (done, or found) or 1
rem (failed, or not found); any other code, a negative one among them, is
rem that of a reg.exe that did not run, which "if errorlevel 1" would take
rem for success. A key is read by listing it whole: a listing that did not
rem end with 0 shows nothing, never that a value is absent.
setlocal DisableDelayedExpansion
rem A variable of this name would stand in for every exit code read below.
set "ERRORLEVEL="
rem Without SystemRoot, reg.exe would be \System32\reg.exe on the current
rem drive, where any user may have put one.
call :check_root
if not defined ROOT_OK goto bad_root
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
call :read_store
if not defined STORE_READ goto store_unread
rem Marked Restored by an uninstall cut short after it had put the key
rem back, or complete without its copy (an older uninstall cut short while
rem it deleted the store): the key holds its values of before, and the store
rem is of no use any more.
if defined M_Restored goto drop_store
if defined M_Saved if not defined M_Copy goto drop_store
rem The saved copy is complete once its Saved value exists: a later install
rem keeps it.
if defined M_Saved goto set_values
if not defined M_Copy goto save
rem A copy that install.cmd did not start (it marks its own Saving before it
rem copies) was saved by hand: it is the first one.
if defined M_Saving goto save
goto keep_by_hand

:drop_store
"%REG%" delete "%STORE%" /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="0" goto save
goto not_dropped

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
call :read_store
if not defined STORE_READ goto store_unread
if defined M_Saved goto staged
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
rem A staging key left here is deleted with the store by uninstall.cmd.
"%REG%" delete "%STAGE%" /f %VIEW% >nul 2>&1
:set_values
rem Where the key holds the four values already, nothing changes and no
rem restart is needed. Where that cannot be read, Kestrin.exe sets them.
call :read_values "%KEY%" K_
if not defined LISTED goto run_tool
set "E_UseSWMG=REG_DWORD 0x1"
set "E_MSSlotOnly=REG_DWORD 0x0"
set "E_UseOneLED=REG_DWORD 0x1"
set "E_UseMFUNC=REG_DWORD 0x20"
call :compare K_ E_
if not defined DIFFERS exit /b 0
:run_tool
"%HERE%Kestrin.exe" /n
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="0" exit /b 3010
if "%CODE%"=="1" exit /b 1
rem Any other code is that of a Kestrin.exe that did not start (9009: not
rem there) or did not end as it does: a failure, 1, as for any other.
echo install.cmd: Kestrin.exe did not run to its end (exit code %CODE%): is it beside install.cmd? The saved copy is kept; run install.cmd again.
exit /b 1
:saved_by_another
call :read_store
if not defined STORE_READ goto store_unread
if defined M_Saved goto staged
goto not_saved
:keep_by_hand
"%REG%" add "%STORE%" /v Saved /t REG_DWORD /d 1 /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if "%CODE%"=="1" goto not_saved
if not "%CODE%"=="0" goto no_reg
echo install.cmd: keeps the copy saved by hand in %SAVED% as the key's values before the first install.
goto set_values

rem :check_root sets ROOT_OK where SystemRoot is an absolute path (a drive,
rem a colon, a backslash) that holds System32\reg.exe. Each test leads on
rem by goto, so that a test that cmd cannot parse leaves ROOT_OK unset.
:check_root
set "ROOT_OK="
if not defined SystemRoot goto :eof
if "%SystemRoot:~1,2%"==":\" goto root_absolute
goto :eof
:root_absolute
if exist "%SystemRoot%\System32\reg.exe" goto root_has_reg
goto :eof
:root_has_reg
set "ROOT_OK=1"
goto :eof

rem :read_store reads the store whole: STORE_READ is set where it was
rem listed, or shown to be absent (HKLM\SOFTWARE can be read and does not
rem list it), and not where it could not be read; M_Saved, M_Saving and
rem M_Restored where it holds that value (M_Restored: its data), M_Copy
rem where it holds the saved copy.
:read_store
set "READ_AGAIN=xx"
:read_store_again
set "STORE_READ="
set "M_Saved="
set "M_Saving="
set "M_Restored="
set "M_Copy="
set "LISTED="
rem (Only key names are expanded in the block; Wine's cmd runs no "else"
rem in a for's body.)
for /f "tokens=1,2,*" %%A in ('""%REG%" query "%STORE%" %VIEW% & if not errorlevel 1 if errorlevel 0 echo listed"') do (
  if "%%A"=="listed" set "LISTED=1"
  if /i "%%A"=="Saved" set "M_Saved=1"
  if /i "%%A"=="Saving" set "M_Saving=1"
  if /i "%%A"=="Restored" set "M_Restored=%%C"
  if /i "%%A"=="HKEY_LOCAL_MACHINE\SOFTWARE\Kestrin\ti21sony-before" set "M_Copy=1"
)
if defined LISTED set "STORE_READ=1"
if defined LISTED goto :eof
set "M_Saved="
set "M_Saving="
set "M_Restored="
set "M_Copy="
call :lists HKLM\SOFTWARE HKEY_LOCAL_MACHINE\SOFTWARE\Kestrin
if "%LISTS%"=="no" set "STORE_READ=1"
if not "%LISTS%"=="yes" goto :eof
rem Listed now, though its own listing failed: an install beside this run
rem may have made it in between. Read it again (twice at most).
if not defined READ_AGAIN goto :eof
if "%READ_AGAIN%"=="x" set "READ_AGAIN="
if "%READ_AGAIN%"=="xx" set "READ_AGAIN=x"
goto read_store_again

rem :read_values KEY PREFIX lists KEY whole and sets PREFIX followed by each
rem of the four names to "TYPE DATA" where KEY holds that value; LISTED is
rem set where the listing ended with 0. reg shows a value as "NAME TYPE
rem DATA" split by blanks, and a name may hold blanks too: where a line's
rem first word is one of the four names twice (UseMFUNC beside "UseMFUNC
rem old"), the listing cannot be read for sure: TWICE is set, LISTED not.
:read_values
set "LISTED="
set "TWICE="
for %%V in (UseSWMG MSSlotOnly UseOneLED UseMFUNC) do set "%2%%V="
for /f "tokens=1,2,*" %%A in ('""%REG%" query "%~1" %VIEW% & if not errorlevel 1 if errorlevel 0 echo listed"') do (
  if "%%A"=="listed" set "LISTED=1"
  if /i "%%A"=="UseSWMG" if defined %2UseSWMG set "TWICE=1"
  if /i "%%A"=="MSSlotOnly" if defined %2MSSlotOnly set "TWICE=1"
  if /i "%%A"=="UseOneLED" if defined %2UseOneLED set "TWICE=1"
  if /i "%%A"=="UseMFUNC" if defined %2UseMFUNC set "TWICE=1"
  if /i "%%A"=="UseSWMG" set "%2UseSWMG=%%B %%C"
  if /i "%%A"=="MSSlotOnly" set "%2MSSlotOnly=%%B %%C"
  if /i "%%A"=="UseOneLED" set "%2UseOneLED=%%B %%C"
  if /i "%%A"=="UseMFUNC" set "%2UseMFUNC=%%B %%C"
)
if defined TWICE set "LISTED="
if defined LISTED goto :eof
for %%V in (UseSWMG MSSlotOnly UseOneLED UseMFUNC) do set "%2%%V="
goto :eof

rem :compare A B sets DIFFERS unless A and B followed by each of the four
rem names hold the same, or are both unset. The data are compared with
rem delayed expansion, which never parses them; where cmd cannot parse the
rem comparison, it goes on to the next line, which counts it as different.
:compare
set "DIFFERS="
for %%V in (UseSWMG MSSlotOnly UseOneLED UseMFUNC) do call :compare_one %1%%V %2%%V
goto :eof
:compare_one
if not defined %1 if not defined %2 goto :eof
setlocal EnableDelayedExpansion
if "!%1!"=="!%2!" goto compare_same
endlocal
set "DIFFERS=1"
goto :eof
:compare_same
endlocal
goto :eof

rem :lists PARENT SUBKEY sets LISTS to yes or no where PARENT can be read
rem and does or does not list SUBKEY (its full name, as reg shows it), and
rem to nothing where it cannot be read.
:lists
set "LISTS="
set "LISTED="
for /f "delims=" %%L in ('""%REG%" query "%~1" %VIEW% & if not errorlevel 1 if errorlevel 0 echo listed"') do (
  if /i "%%L"=="%~2" set "LISTS=yes"
  if "%%L"=="listed" set "LISTED=1"
)
if defined LISTED if not defined LISTS set "LISTS=no"
goto :eof

:bad_root
echo install.cmd: SystemRoot is not the absolute path of a folder holding System32\reg.exe; nothing was changed: run it with Windows' own environment (SystemRoot set, such as C:\Windows).
exit /b 1
:store_unread
if defined STAGE "%REG%" delete "%STAGE%" /f %VIEW% >nul 2>&1
echo install.cmd: %STORE% cannot be read (or reg.exe did not run), so %KEY% was not saved; it was not changed. Run install.cmd again.
exit /b 1
:not_dropped
echo install.cmd: an uninstall put %KEY% back, but %STORE% could not be deleted (exit code %CODE%); nothing was changed. Run install.cmd again.
exit /b 1
:not_saved
if defined STAGE "%REG%" delete "%STAGE%" /f %VIEW% >nul 2>&1
echo install.cmd: %KEY% could not be saved: is the ti21sony driver installed? Nothing was changed.
exit /b 1
:no_reg
if defined STAGE "%REG%" delete "%STAGE%" /f %VIEW% >nul 2>&1
echo install.cmd: reg.exe did not run (exit code %CODE%), so %KEY% could not be saved; it was not changed.
exit /b 1
