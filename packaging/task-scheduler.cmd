@rem The daily Swapwell purge from Task Scheduler: run this once from a
@rem command prompt opened as administrator. The task starts in
@rem C:\SWAPWELL (the cd /d), where swapwell-purge.exe and SWAPWELL.CFG are,
@rem so that a relative data directory such as DATA\ is found there; or give
@rem the sixth item of the configuration in full (C:\SWAPWELL\DATA\).
@rem The screens go to purge.log, and with 2>&1 standard error too: what cmd
@rem reports, and the lines of a run that stopped a second time. The task's
@rem Last Run Result is the exit status: 0x0 complete, 0x1 a tested stop,
@rem 0x2 a failed file operation.
schtasks /Create /TN "Swapwell purge" /SC WEEKLY /D MON,TUE,WED,THU,FRI /ST 03:00 /RU SYSTEM /TR "cmd /c cd /d C:\SWAPWELL && swapwell-purge.exe SWAPWELL.CFG >>purge.log 2>&1"
