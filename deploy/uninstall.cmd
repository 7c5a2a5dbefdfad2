@echo off
rem Kestrin uninstall.cmd: for a deployment tool's uninstall command. Run it
rem as SYSTEM (or from an elevated prompt). Puts back what the driver's
rem parameters key held before the first install.cmd, from the copy that
rem install.cmd saved in HKLM\SOFTWARE\Kestrin (only administrators and
rem SYSTEM may change it), reads the key back, and only then deletes that
rem copy. Exit code: 3010 the values are back, restart the computer so that
rem the driver reads them; 0 the driver's key is gone (the driver was
rem removed: there is nothing to restore, and the copy is deleted); 1 no
rem saved copy (nothing is changed), or the key could not be read or
rem restored, or reg.exe did not run (the copy is kept: run it again).
rem
rem Cut short at any step, it is run again and finishes: the copy goes only
rem after the key was read back and its four values matched it; then the
rem store is marked Restored (a value, which "reg delete /f" deletes after
rem the subkeys), and a later uninstall or install that finds that mark
rem finishes deleting the store.
rem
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
set "VIEW="
if defined PROCESSOR_ARCHITEW6432 set "VIEW=/reg:64"
set "CODE="
call :read_store
if not defined STORE_READ goto store_unread
rem Marked by an uninstall cut short once the key was back (0x1) or shown
rem gone (0x0); complete without its copy: an older uninstall cut short
rem while it deleted the store, after it had put the key back.
if "%M_Restored%"=="0x0" goto gone_marked
if defined M_Restored goto delete_store
if defined M_Saved if not defined M_Copy goto delete_store
if not defined M_Saved goto no_copy
call :read_values "%KEY%" K_
if defined TWICE goto twice
if not defined LISTED goto unread
call :read_values "%SAVED%" S_
if defined TWICE goto twice
if not defined LISTED goto failed
rem The saved values go back first, replacing the tool's: the key never
rem lacks its values. Then those of the tool's four names that the key did
rem not hold before go.
"%REG%" copy "%SAVED%" "%KEY%" /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto failed
set "FAILED="
for %%V in (UseSWMG MSSlotOnly UseOneLED UseMFUNC) do call :drop_unsaved %%V
if defined FAILED goto failed
rem Read back: the four names as in the copy, or absent where it lacks them.
call :read_values "%KEY%" K_
if not defined LISTED goto failed
call :compare K_ S_
if defined DIFFERS goto differs
"%REG%" add "%STORE%" /v Restored /t REG_DWORD /d 1 /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto copy_left
:delete_store
"%REG%" delete "%STORE%" /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto copy_left
exit /b 3010

rem :drop_unsaved NAME deletes the value NAME from the key where the saved
rem copy lacks it and the key holds it (as both listings showed); FAILED is
rem set where that could not be done.
:drop_unsaved
if defined S_%1 goto :eof
if not defined K_%1 goto :eof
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
if "%LISTS%"=="no" goto gone
if "%LISTS%"=="yes" goto unreadable
call :lists HKLM\System\CurrentControlSet\Services HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ti21sony
if "%LISTS%"=="no" goto gone
goto unreadable

:gone
"%REG%" add "%STORE%" /v Restored /t REG_DWORD /d 0 /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto copy_left
:gone_marked
"%REG%" delete "%STORE%" /f %VIEW% >nul 2>&1
set "CODE=%ERRORLEVEL%"
if not "%CODE%"=="0" goto copy_left
echo uninstall.cmd: %KEY% is gone (the ti21sony driver was removed): nothing to restore; the saved copy is deleted.
exit /b 0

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
rem list it), and not where it could not be read; M_Saved and M_Restored
rem where it holds that value (M_Restored: its data), M_Copy where it holds
rem the saved copy.
:read_store
set "READ_AGAIN=xx"
:read_store_again
set "STORE_READ="
set "M_Saved="
set "M_Restored="
set "M_Copy="
set "LISTED="
rem (Only key names are expanded in the block; Wine's cmd runs no "else"
rem in a for's body.)
for /f "tokens=1,2,*" %%A in ('""%REG%" query "%STORE%" %VIEW% & if not errorlevel 1 if errorlevel 0 echo listed"') do (
  if "%%A"=="listed" set "LISTED=1"
  if /i "%%A"=="Saved" set "M_Saved=1"
  if /i "%%A"=="Restored" set "M_Restored=%%C"
  if /i "%%A"=="HKEY_LOCAL_MACHINE\SOFTWARE\Kestrin\ti21sony-before" set "M_Copy=1"
)
if defined LISTED set "STORE_READ=1"
if defined LISTED goto :eof
set "M_Saved="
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
rem to nothing where it cannot be read. A listing counts only where reg
rem ended with 0, which the line "listed" after it shows: a reg that did not
rem run lists nothing, and that is no proof that SUBKEY is gone.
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
echo uninstall.cmd: SystemRoot is not the absolute path of a folder holding System32\reg.exe; nothing was changed: run it with Windows' own environment (SystemRoot set, such as C:\Windows).
exit /b 1
:store_unread
echo uninstall.cmd: %STORE% cannot be read (or reg.exe did not run); nothing was changed. Run uninstall.cmd again.
exit /b 1
:no_copy
echo uninstall.cmd: no saved copy in %STORE%: install.cmd has not run here. Nothing was changed.
exit /b 1
:unreadable
echo uninstall.cmd: %KEY% cannot be read, so it cannot be restored; the saved copy in %SAVED% is kept.
exit /b 1
:failed
echo uninstall.cmd: %KEY% could not be restored from %SAVED%, which is kept; run uninstall.cmd again.
exit /b 1
:twice
echo uninstall.cmd: %KEY% or its copy holds a value whose name begins with one of the four names and a blank, which reg lists like that value: it cannot be compared for sure; the saved copy in %SAVED% is kept and nothing was changed.
exit /b 1
:differs
echo uninstall.cmd: %KEY% does not read back as %SAVED% after the restore; the copy is kept: run uninstall.cmd again.
exit /b 1
:copy_left
echo uninstall.cmd: the saved copy in %STORE% could not be deleted; run uninstall.cmd again.
exit /b 1
