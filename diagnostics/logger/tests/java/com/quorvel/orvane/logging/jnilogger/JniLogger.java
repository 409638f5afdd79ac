package com.quorvel.orvane.logging.jnilogger;

/** The Java host's view of the logger library. */
public final class JniLogger {
    static {
        System.loadLibrary("QeLoggerDLL");
    }

    public native int GetDiagnosticHandle(String name);
    public native int IsDiagnosticFlagEnabled(int handle, int flag);
    public native int LogInfoEvent(String source, int category, int eventId, String[] strings);
    public native int LogWarningEvent(String source, int category, int eventId, String[] strings);
    public native int LogErrorEvent(String source, int category, int eventId, String[] strings);
    public native int OpenDiagnosticFile(String name, boolean truncate);
    public native int OpenDataFile(String name, boolean truncate);
    public native int CloseDiagnosticFile();
    public native int CloseDataFile();
    public native int CloseAll();
    public native int FetchDiagnosticGrid();
    public native int WriteData(String source, int messageId, String[] strings);
    public native int WriteDiagnostic(int handle, int flag, String text);
    public native int WriteDiagnosticWithContext(int handle, int flag, String text, int threadId, int ignored,
                                                 String context2);
    public native int AssociateThreadWithPort(int threadId, int port);
    public native int DisassociateThreadWithPort(int threadId, int port);
    public native int SetPortDiags(int port, boolean enabled);
    public native int SetThreadDiags(int threadId, boolean enabled);
    public native int AssociateThreadWithPortAndGuid(int threadId, int port, String guid);
    public native int DisassociateThread(int threadId);
    public native int StartHiddenTrace(int maxLines);
    public native int CommitHiddenTrace();
    public native int ClearHiddenTrace();
    public native int StopHiddenTrace();
    public native int RecycleDiagFile(boolean recycle);
    public native int SetAppName(String name);
    public native int SetOutputPath(String path);
    public native String CurrentAppName();
    public native String CurrentOutputPath();
    public native String CurrentDiagnosticFile();
    public native String CurrentDataFile();
    public native int SetEnabled(boolean enabled);
    public native int SetFileNamesWithProcessID(boolean on);
    public native int SetHoldOntoPrevDiagFiles(boolean on);
    public native int SetRecordNewDiagFiles(boolean on);
    public native int SetEventLogOnNewDiagFiles(boolean on);
    public native int SetMaxStatementsPerDiagFile(int count);
    public native int NumDiagStatements();
    public native int StartBackgroundThread();
    public native int StopBackgroundThread();
    public native void TickleBackgroundThread();
    public native int IsDiskFull();
    public native int IsDiagLoggingSuspended();
    public native String FormatLine(String line);
    public native String FormatResourceMessage(String moduleName, int messageId, String[] arguments);
}
