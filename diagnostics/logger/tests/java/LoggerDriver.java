import com.quorvel.orvane.logging.jnilogger.JniLogger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import zy.test.Check;

/** Logs through the logger library's Java exports as a host would, and reads the files back. */
public final class LoggerDriver {
    public static void main(String[] args) throws Exception {
        Check check = new Check();
        JniLogger log = new JniLogger();
        Path folder = Files.createTempDirectory("logger_java");

        check.equal("output path", 0, log.SetOutputPath(folder.toString()));
        check.equal("app name", 0, log.SetAppName("JavaHost"));
        check.equal("current app name", "JavaHost", log.CurrentAppName());
        check.equal("output path ends in a slash", folder + "/", log.CurrentOutputPath());
        check.equal("unlisted component", -2, log.GetDiagnosticHandle("NoSuchComponent"));
        check.equal("flag -1 is always on", 1, log.IsDiagnosticFlagEnabled(5, -1));
        check.equal("grid", 0, log.FetchDiagnosticGrid());

        check.equal("open with a made name", 0, log.OpenDiagnosticFile(null, true));
        String diag = log.CurrentDiagnosticFile();
        check.isTrue("made name " + diag, diag.startsWith(folder + "/diag_JavaHost_") && diag.endsWith(".txt"));
        check.equal("write", 0, log.WriteDiagnostic(-1, -1, "hello, \"java\" \u00e9"));
        check.equal("write with context", 0, log.WriteDiagnosticWithContext(-1, -1, "ctx", 4321, 0, "second"));
        check.equal("write with null context", 0, log.WriteDiagnosticWithContext(-1, -1, "nullctx", 4321, 0, null));
        check.equal("statements", 3, log.NumDiagStatements());
        check.equal("port form", 0x80004001, log.AssociateThreadWithPort(1, 2));
        check.equal("port guid form", 0x80004001, log.AssociateThreadWithPortAndGuid(1, 2, "{x}"));
        check.equal("suppress", 0, log.SetThreadDiags(4321, false));
        check.equal("suppressed write", 0, log.WriteDiagnosticWithContext(-1, -1, "dropped", 4321, 0, null));
        check.equal("unsuppress", 0, log.SetThreadDiags(4321, true));
        check.equal("hidden trace", 0, log.StartHiddenTrace(1));
        log.WriteDiagnostic(-1, -1, "held 1");
        log.WriteDiagnostic(-1, -1, "held 2");
        check.equal("commit", 0, log.CommitHiddenTrace());
        check.equal("stop hidden trace", 0, log.StopHiddenTrace());
        check.equal("error event", 0, log.LogErrorEvent("QuorvelOrvane_Java", 2, 77, new String[] {"a", null}));

        List<String> lines = Files.readAllLines(Path.of(diag), StandardCharsets.UTF_8);
        check.equal("line count", 6, lines.size());
        check.isTrue("status line " + lines.get(0), lines.get(0).contains(",-1,-1,diag file opened "));
        check.isTrue("cleaned " + lines.get(1), lines.get(1).endsWith(",-1,-1,hello  'java' \u00e9"));
        check.isTrue("context " + lines.get(2), lines.get(2).endsWith(",**,-1,4321,,second,-1,-1,ctx"));
        check.isTrue("null context " + lines.get(3), lines.get(3).endsWith(",**,-1,4321,,,-1,-1,nullctx"));
        check.isTrue("committed " + lines.get(4), lines.get(4).endsWith(",-1,-1,held 2"));
        check.isTrue("event copy " + lines.get(5), lines.get(5).contains(",QuorvelOrvane_Java,77,") && lines.get(5).endsWith(",-1,-1,a,"));

        check.equal("data with no strings", 0, log.WriteData("Src", 5, new String[0]));
        String data = log.CurrentDataFile();
        check.equal("close all", 0, log.CloseAll());
        List<String> records = Files.readAllLines(Path.of(data), StandardCharsets.UTF_8);
        check.equal("data records", 3, records.size());
        check.isTrue("record " + records.get(1), records.get(1).endsWith(",Src,5"));

        String line = "01:15:16:251,**,-1,4242,,,Vrel,3,started";
        check.equal("format line", "01:15:16:251 (**,-1,Vrel,3) [ 4242] [ ] started", log.FormatLine(line));
        check.equal("short line", "", log.FormatLine("0123456789012345678"));
        check.equal("resource message", "NoModule:7,x,y", log.FormatResourceMessage("NoModule", 7, new String[] {"x", "y"}));

        check.equal("recycle", 0, log.RecycleDiagFile(true));
        check.equal("no open while recycling", 0x80042511, log.OpenDiagnosticFile(null, true));
        check.equal("recycle off", 0, log.RecycleDiagFile(false));
        check.equal("set enabled", 0, log.SetEnabled(true));
        check.equal("pid names", 0, log.SetFileNamesWithProcessID(false));
        check.equal("hold", 0, log.SetHoldOntoPrevDiagFiles(false));
        check.equal("record", 0, log.SetRecordNewDiagFiles(true));
        check.equal("event on new", 0, log.SetEventLogOnNewDiagFiles(false));
        check.equal("max statements", 0, log.SetMaxStatementsPerDiagFile(0));
        check.equal("start thread", 0, log.StartBackgroundThread());
        log.TickleBackgroundThread();
        check.equal("disk full", 0, log.IsDiskFull());
        check.equal("suspended", 0, log.IsDiagLoggingSuspended());
        check.equal("stop thread", 0, log.StopBackgroundThread());
        check.equal("close diag", 0, log.CloseDiagnosticFile());
        check.equal("close data", 0, log.CloseDataFile());
        check.equal("clear", 0, log.ClearHiddenTrace());
        check.equal("disassociate", 0, log.DisassociateThread(0));
        check.equal("disassociate port", 0x80004001, log.DisassociateThreadWithPort(1, 2));
        check.equal("port diags", 0x80004001, log.SetPortDiags(1, true));
        check.equal("info event", 0, log.LogInfoEvent("QuorvelOrvane_Java", 1, 1, new String[0]));
        check.equal("warning event", 0, log.LogWarningEvent("QuorvelOrvane_Java", 1, 2, null));
        check.equal("open data by name", 0, log.OpenDataFile(folder.resolve("named.txt").toString(), true));
        check.equal("close at the end", 0, log.CloseAll());
        try (var files = Files.list(folder)) {
            for (Path p : (Iterable<Path>) files::iterator) {
                Files.delete(p);
            }
        }
        Files.delete(folder);
        check.finish();
    }
}
