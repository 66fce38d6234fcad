package corvane.video.impl.gstreamer.bench;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.Modifier;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.stream.Stream;

/**
 * The benchmark runner: {@code Bench [section ...]} runs the named sections, or all of them,
 * and prints one report. Sections are the {@code *Bench} classes of this package that
 * implement {@link BenchSection}; adding one needs no change here.
 */
public final class Bench {
    private static final String PACKAGE = Bench.class.getPackageName();

    private Bench() {}

    public static void main(String[] args) throws Exception {
        List<BenchSection> all = discover();
        List<BenchSection> chosen = new ArrayList<>();
        for (String name : args) {
            BenchSection s = all.stream().filter(x -> x.name().equals(name)).findFirst().orElse(null);
            if (s == null) {
                System.err.println("unknown section " + name + "; sections: "
                        + all.stream().map(BenchSection::name).reduce((a, b) -> a + " " + b).orElse("none"));
                System.exit(2);
            }
            chosen.add(s);
        }
        if (chosen.isEmpty()) {
            chosen = all;
        }
        Path work = Paths.get(System.getProperty("jnm.bench.dir", "bench-work")).toAbsolutePath();
        Files.createDirectories(work);
        BenchContext bench = new BenchContext(work, System.out);
        bench.line("jnm-gstreamer benchmark: %s, %d CPUs, Java %s, %s", cpuModel(),
                Runtime.getRuntime().availableProcessors(), System.getProperty("java.version"), gstVersion());
        bench.line("load average at start: %s", loadAverage());
        int failed = 0;
        for (BenchSection s : chosen) {
            bench.line("");
            bench.line("== %s: %s ==", s.name(), s.title());
            try {
                s.run(bench);
            } catch (Exception e) {
                failed++;
                bench.line("section %s failed: %s", s.name(), e);
                e.printStackTrace();
            }
        }
        System.out.flush();
        // Players leave GStreamer threads behind that need not be waited for.
        System.exit(failed == 0 ? 0 : 1);
    }

    static List<BenchSection> discover() throws IOException, ReflectiveOperationException, URISyntaxException {
        List<String> names = new ArrayList<>();
        File where = new File(Bench.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        String dir = PACKAGE.replace('.', '/') + "/";
        if (where.isFile()) {
            try (JarFile jar = new JarFile(where)) {
                for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
                    String n = e.nextElement().getName();
                    if (n.startsWith(dir) && n.indexOf('/', dir.length()) < 0) {
                        names.add(n.substring(dir.length()));
                    }
                }
            }
        } else {
            try (Stream<Path> files = Files.list(where.toPath().resolve(dir))) {
                files.forEach(p -> names.add(p.getFileName().toString()));
            }
        }
        List<BenchSection> sections = new ArrayList<>();
        for (String n : names) {
            if (!n.endsWith("Bench.class") || n.contains("$")) {
                continue;
            }
            Class<?> c = Class.forName(PACKAGE + "." + n.substring(0, n.length() - ".class".length()));
            if (BenchSection.class.isAssignableFrom(c) && Modifier.isPublic(c.getModifiers())
                    && !Modifier.isAbstract(c.getModifiers())) {
                sections.add((BenchSection) c.getConstructor().newInstance());
            }
        }
        sections.sort(Comparator.comparingInt(BenchSection::order).thenComparing(BenchSection::name));
        return sections;
    }

    private static String cpuModel() {
        try (Stream<String> lines = Files.lines(Paths.get("/proc/cpuinfo"))) {
            return lines.filter(l -> l.startsWith("model name")).map(l -> l.substring(l.indexOf(':') + 1).trim())
                    .findFirst().orElse("unknown CPU");
        } catch (IOException e) {
            return "unknown CPU";
        }
    }

    private static String loadAverage() {
        try {
            String[] f = Files.readString(Paths.get("/proc/loadavg")).trim().split("\\s+");
            return f[0] + " " + f[1] + " " + f[2];
        } catch (IOException e) {
            return "unknown";
        }
    }

    private static String gstVersion() {
        try {
            Process p = new ProcessBuilder("gst-launch-1.0", "--version").redirectErrorStream(true).start();
            String text = new String(p.getInputStream().readAllBytes());
            p.waitFor();
            return text.lines().filter(l -> l.startsWith("GStreamer")).findFirst().orElse("GStreamer ?").trim();
        } catch (IOException | InterruptedException e) {
            return "GStreamer ?";
        }
    }
}
