package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.ChildReport;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import org.junit.jupiter.api.Test;

/**
 * Where the library's diagnostics go: by default to standard output as they always were;
 * with {@code -Djnm.diagnostics=logger} or {@code GstVideoSystem.setDiagnosticsToLogger(true)}
 * to java.util.logging at their levels, with nothing on standard output. Each child JVM plays a
 * missing file (an "Error: " line per error message), closes the player ("gst release") and
 * makes a failed lookup ("Could not find method ID"), and prints the records its handler got.
 */
class DiagnosticsRoutingTest {
    private static final Duration WAIT = Duration.ofSeconds(60);

    @Test
    void byDefaultTheLinesGoToStandardOutputUnchanged() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, Map.of(), WAIT, "none");
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        String out = ChildReport.segment(r.out, "work");
        assertTrue(out != null, r.toString());
        assertTrue(out.lines().anyMatch(l -> l.startsWith("Error: Resource not found. ")), r.toString());
        assertEquals(1, out.lines().filter("gst release"::equals).count(), r.toString());
        // Written with puts and no flush, as always: it may come out after the segment's end.
        assertEquals(1, r.out.lines().filter("Could not find method ID"::equals).count(), r.toString());
        assertEquals("0", ChildReport.value(r.out, "records"), r.toString());
    }

    @Test
    void thePropertyAndTheStaticCallRouteThemToTheLogger() throws Exception {
        for (String how : new String[] {"property", "call"}) {
            List<String> options = how.equals("property") ? List.of("-Djnm.diagnostics=logger") : List.of();
            ChildJvm.Result r = ChildJvm.run(Child.class, Map.of(), options, WAIT, how);
            assertEquals(0, r.exitCode, how + ": " + r);
            assertFalse(r.jniWarnings(), how + ": " + r);
            String out = ChildReport.segment(r.out, "work");
            assertTrue(out != null, r.toString());
            // Nothing of the library's own on standard output or standard error.
            assertEquals("", out.replaceAll("(?m)^@@(value|begin|end) .*$", "").trim(), how + ": " + r);
            assertFalse(r.err.contains("gst release") || r.err.contains("Error: ")
                    || r.err.contains("Could not find"), how + ": " + r);
            String records = ChildReport.value(r.out, "log");
            assertTrue(records.contains("FINE|gst release;"), how + ": " + records);
            assertTrue(records.matches(".*WARNING\\|Error: Resource not found\\. [^;]*gstfilesrc[^;]*;.*"),
                    how + ": " + records);
            assertTrue(records.contains("SEVERE|Could not find method ID;"), how + ": " + records);
            assertEquals("true", ChildReport.value(r.out, "pending"), how + ": the lookup's error still reaches init's caller");
            assertEquals("gst release\n", ChildReport.segment(r.out, "back"), how + ": " + r);
        }
    }

    /** Logs to a handler of its own and reports what it got. */
    public static final class Child {
        public static void main(String[] args) throws Exception {
            StringBuilder log = new StringBuilder();
            Logger jul = Logger.getLogger(GstVideoSystem.LOGGER_NAME);
            jul.setUseParentHandlers(false);
            jul.setLevel(Level.ALL);
            jul.addHandler(new Handler() {
                @Override
                public synchronized void publish(LogRecord record) {
                    log.append(record.getLevel()).append('|').append(record.getMessage().replace('\n', ' '))
                            .append(';');
                }

                @Override
                public void flush() {}

                @Override
                public void close() {}
            });
            if (args[0].equals("call")) {
                GstVideoSystem.setDiagnosticsToLogger(true);
            }
            GstVideoSystem.initialize();
            if (GstVideoSystem.isDiagnosticsToLogger() != !args[0].equals("none")) {
                System.exit(4);
            }
            ChildReport.begin("work");
            CountDownLatch failed = new CountDownLatch(1);
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.addListener(new PlayerListener() {
                @Override
                public void error(PlayerError error) {
                    failed.countDown();
                }
            });
            player.open(Paths.get(System.getProperty("java.io.tmpdir"), "jnm-no-such-file.mkv").toUri().toString());
            player.start();
            if (!failed.await(30, TimeUnit.SECONDS)) {
                System.exit(2);
            }
            player.close();
            boolean pending = false;
            try {
                AudioHooks.initOn(new Object());
            } catch (NoSuchMethodError e) {
                pending = true;
            }
            int records;
            synchronized (log) {
                records = log.length() == 0 ? 0 : log.toString().split(";").length;
            }
            ChildReport.report("records", records);
            ChildReport.report("log", log);
            ChildReport.report("pending", pending);
            System.out.flush();
            ChildReport.end("work");
            // Back to standard output, from another thread than the one that routed them.
            Thread back = new Thread(() -> GstVideoSystem.setDiagnosticsToLogger(false));
            back.start();
            back.join();
            ChildReport.begin("back");
            new GstMediaDecodingPlayer().close();
            ChildReport.end("back");
            System.exit(0);
        }
    }
}
