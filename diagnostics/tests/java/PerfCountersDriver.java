import com.quorvel.orvane.common.perfcounters.PerfCounters;
import java.io.File;
import java.nio.file.Files;
import java.util.List;
import zy.test.Check;

/** Sets counters through the Java-host exports and reads them back with perfdump, as the collector would. */
public final class PerfCountersDriver {
    public static void main(String[] args) throws Exception {
        Check check = new Check();
        File root = new File(System.getenv("ZY_MACHINE_ROOT"));
        deleteTree(root);
        root.mkdirs();

        check.equal("init", 0L, PerfCounters.InitPerformanceCounters(6));
        check.equal("set", 0L, PerfCounters.SetPerformanceCounter(6, 1, 0, 41));
        check.equal("set again", 0L, PerfCounters.SetPerformanceCounter(6, 1, 0, 1));
        check.equal("raw store", 0L, PerfCounters.InitPerformanceCounter(6, 0, 0, 9));
        check.equal("clear", 0L, PerfCounters.ClearPerformanceCounter(6, 5, 0));
        check.equal("bad object, sign-extended", -2147024809L, PerfCounters.SetPerformanceCounter(9, 0, 0, 1));
        check.equal("bad counter", -2147024809L, PerfCounters.SetPerformanceCounter(6, 6, 0, 1));
        check.equal("interval start", 0L, PerfCounters.StartIntervalCounter(6, 2, 0, "Call17"));
        check.equal("interval clear", 0L, PerfCounters.ClearIntervalCounter("call17"));
        check.equal("interval end, cleared", 0L, PerfCounters.EndIntervalCounter(6, 2, 0, "Call17"));
        check.equal("empty key", -2147024809L, PerfCounters.ClearIntervalCounter(""));
        check.equal("variables are not for Java", -2147467263L,
                    PerfCounters.RegisterPerformanceVariable(1, new String[] {"a"}));

        File out = new File(root, "dump.txt");
        Process dump = new ProcessBuilder(System.getenv("ZY_PERFDUMP"), "-o", out.getPath(), "6").inheritIO().start();
        check.equal("perfdump exit", 0, dump.waitFor());
        List<String> lines = Files.readAllLines(out.toPath());
        check.isTrue("one block: " + lines, lines.contains("section Global\\WyKELPPerf_PERF_DATA: 1 blocks in use, slot count 6"));
        check.isTrue("counter read back: " + lines, lines.contains("  6.1.0 Messages submitted - ZyMal = 42"));
        check.isTrue("raw store read back: " + lines, lines.contains("  6.0.0 Messages in ZyMal retry queue = 9"));

        check.equal("term", 0L, PerfCounters.TermPerformanceCounters(6));
        check.equal("register", 0L, PerfCounters.RegisterPerformanceCounters(6));
        check.equal("reset", 0L, PerfCounters.ResetPerformanceCounters());
        deleteTree(root);
        new File("/dev/shm/zyjava.perf.gate").delete();  // the prefix's gate object
        check.finish();
    }

    private static void deleteTree(File f) {
        File[] children = f.listFiles();
        if (children != null) {
            for (File c : children) {
                deleteTree(c);
            }
        }
        f.delete();
    }
}
