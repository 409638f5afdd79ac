import com.quorvel.orvane.dbevent.Changewatch;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import zy.test.Check;

/** Watches change events through the Java-host exports, as a host would, against the testbed publisher. */
public final class ChangewatchDriver {
    /** The callback object: both methods, with the exact signatures the exports look up. */
    public static final class Events {
        final LinkedBlockingQueue<String> seen = new LinkedBlockingQueue<>();

        public int eventCallback(int eventId, int eventType, int parameter) {
            seen.add(eventId + "/" + eventType + "/" + parameter);
            return 0;
        }

        public int eventFullInfoCallback(int eventId, int eventType, int parameter, String text1, String text2,
                                         String text3, String data1, String clientName, String data2, String tag) {
            seen.add(eventId + "/" + eventType + "/" + parameter + "|" + text1 + "|" + text2 + "|" + text3 + "|"
                     + data1 + "|" + clientName + "|" + data2 + "|" + tag);
            return 0;
        }
    }

    /** The publisher process, spoken to with its JSON commands. */
    static final class Publisher implements AutoCloseable {
        final Process process;
        final BufferedReader out;
        final Writer in;
        final int port;

        Publisher() throws Exception {
            process = new ProcessBuilder("python3", System.getenv("ZY_CHANGE_PUBLISHER"), "--port", "0")
                          .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            in = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8);
            port = Integer.parseInt(out.readLine().split(" ")[1]);
        }

        String command(String json) throws Exception {
            in.write(json + "\n");
            in.flush();
            return out.readLine();
        }

        @Override
        public void close() throws java.io.IOException {
            in.write("{\"quit\": true}\n");
            in.flush();
            try {
                process.waitFor(10, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    static void setting(String name, int value) throws Exception {
        String tool = System.getenv("ZY_BUILD_DIR") + "/stage/bin/zymachine";
        Process p = new ProcessBuilder(tool, "reg", "add", "HKLM\\SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\Changewatch",
                                       "/v", name, "/t", "REG_DWORD", "/d", Integer.toString(value), "/f")
                        .inheritIO().start();
        p.waitFor();
    }

    public static void main(String[] args) throws Exception {
        Check check = new Check();
        // The machine root (for the library's settings) comes from the environment the test sets.
        check.equal("machine root given", true, System.getenv("ZY_MACHINE_ROOT") != null);
        setting("ConnectRetryMs", 20);
        setting("WatchRetryMs", 100);

        check.equal("init", 0, Changewatch.DbEventInit());
        check.equal("stop with no watch", 0, Changewatch.DbEventStop());

        Events events = new Events();
        check.equal("no callback", 0x80070057, Changewatch.DbEventWatch("127.0.0.1", 1, "u", "p", new int[] {1000},
                                                                         null, null, false));
        check.equal("no events", 0x80070057, Changewatch.DbEventWatch("127.0.0.1", 1, "u", "p", new int[0], null,
                                                                       events, false));

        try (Publisher pub = new Publisher()) {
            // The first form returns at the first failed connection: here a refused login.
            pub.command("{\"set\": {\"login\": \"refuse\"}}");
            check.equal("refused", 0x80070005, Changewatch.DbEventWatch("127.0.0.1", pub.port, "alice", "secret",
                                                                         new int[] {1000}, null, events, false));
            pub.command("{\"set\": {\"login\": \"alice:secret\"}}");

            AtomicInteger result = new AtomicInteger(-1);
            Thread watch = new Thread(() -> result.set(Changewatch.DbEventWatchWithWait(
                "127.0.0.1", pub.port, "alice", "secret", new int[] {1000}, null, events, true)));
            watch.start();
            check.equal("registered", "ok", pub.command("{\"wait_registered\": 1000, \"timeout\": 20}"));
            check.equal("registered for shutdown too", "ok", pub.command("{\"wait_registered\": 3, \"timeout\": 5}"));
            check.equal("sent", "ok 1", pub.command("{\"send\": {\"event_type\": 1000, \"event_id\": 42, "
                + "\"parameter\": 7, \"tag\": \"tg\", \"text1\": \"one\", \"text3\": \"System.FromJava\", "
                + "\"data1\": \"7573657200787878\", \"node_type\": 8, \"client\": \"svc\"}}"));
            // The heartbeat's Connection_Start (type 1) reaches the callback too; the event follows.
            String got = events.seen.poll(20, TimeUnit.SECONDS);
            while (got != null && got.matches("0/[1-4]/0\\|.*")) {
                got = events.seen.poll(20, TimeUnit.SECONDS);
            }
            // data 1 ends at its NUL; data 2 (the node type 00 00 00 08) is empty as text.
            check.equal("event", "42/1000/7|one||System.FromJava|user|svc||tg", got);

            check.equal("stop", 0, Changewatch.DbEventStop());
            watch.join(10000);
            check.equal("watch ended", false, watch.isAlive());
            check.equal("watch result", 0, result.get());
        }
        check.equal("term", 0, Changewatch.DbEventTerm());
        check.finish();
    }
}
