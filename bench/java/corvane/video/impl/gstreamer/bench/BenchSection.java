package corvane.video.impl.gstreamer.bench;

/**
 * One section of the benchmark report. The runner finds every public class named
 * {@code *Bench} in this package that implements this interface, runs them in
 * {@link #order()}, and prints each under its title.
 */
public interface BenchSection {
    /** Short name that selects the section on the command line, e.g. {@code frames}. */
    String name();

    /** One line shown above the section's figures. */
    String title();

    /** Sections run in ascending order; ties in name order. */
    default int order() {
        return 100;
    }

    /** Measures and prints the section's lines through {@code bench.out()}. */
    void run(BenchContext bench) throws Exception;
}
