/* A stand-in for the WinDriver-based USB library: every entry point the transport resolves, doing
 * nothing. Built twice; STUB_WITHOUT_FREE leaves out FreeDllPtr. */
#define STUB(name) \
    __attribute__((visibility("default"))) void name(void) {}

STUB(Stat2Str)
STUB(EventRegister)
STUB(EventUnregister)
STUB(EventAlloc)
STUB(EventFree)
STUB(EventDup)
STUB(WDU_Init)
STUB(WDU_Uninit)
STUB(WDU_GetDeviceInfo)
STUB(WDU_SetInterface)
STUB(WDU_ResetPipe)
STUB(WDU_ResetDevice)
STUB(WDU_Wakeup)
STUB(WDU_Transfer)
STUB(WDU_HaltTransfer)
STUB(WDU_TransferDefaultPipe)
STUB(WDU_TransferBulk)
STUB(WDU_TransferIsoch)
STUB(WDU_TransferInterrupt)
STUB(ThreadStart)
STUB(ThreadStop)
STUB(OsEventCreate)
STUB(OsEventClose)
STUB(OsEventWait)
STUB(OsEventSignal)
#ifndef STUB_WITHOUT_FREE
STUB(FreeDllPtr)
#endif
