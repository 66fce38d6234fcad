package corvane.video.player;

import java.io.File;
import javax.swing.JFileChooser;
import javax.swing.UIManager;
import javax.swing.filechooser.FileNameExtensionFilter;

/** What makes the window look and behave like the desktop's own programs. */
final class Desktop {
    private static final String GTK = "com.sun.java.swing.plaf.gtk.GTKLookAndFeel";
    static final String[] VIDEO = {"mkv", "webm", "mp4", "m4v", "mov", "avi", "ogv", "ogg", "ts", "m2ts", "mts",
        "mpg", "mpeg", "vob", "wmv", "asf", "flv", "3gp", "y4m", "dv"};
    static final String[] AUDIO = {"mp3", "ogg", "oga", "opus", "flac", "wav", "m4a", "aac", "ac3", "wma", "au",
        "aiff", "aif", "mka", "spx"};
    static final String[] SUBTITLES = {"srt", "vtt", "ass", "ssa", "sub", "smi", "txt"};

    private Desktop() {}

    /**
     * The desktop's look and feel: GTK's where GTK can be loaded (whatever desktop runs, as
     * GTK programs look the same under any), the JDK's choice otherwise. A look and feel named
     * with {@code -Dswing.defaultlaf} is left alone. Returns the name of the one in use.
     */
    static String useSystemLook() {
        if (System.getProperty("swing.defaultlaf") == null) {
            try {
                // By name: the class is in a package of the JDK that is not exported.
                UIManager.setLookAndFeel(GTK);
                // GTK's sliders print their value above the thumb: the bar shows times itself.
                UIManager.put("Slider.paintValue", Boolean.FALSE);
            } catch (ReflectiveOperationException | javax.swing.UnsupportedLookAndFeelException | RuntimeException
                    | LinkageError e) {
                // no GTK in this JDK or on this machine: Swing's default stays
            }
        }
        return UIManager.getLookAndFeel().getName();
    }

    /** Whether {@code name} is a subtitle file by its extension. */
    static boolean isSubtitle(String name) {
        String lower = name.toLowerCase(java.util.Locale.ROOT);
        for (String ext : new String[] {".srt", ".vtt", ".ass", ".ssa", ".sub", ".smi"}) {
            if (lower.endsWith(ext)) {
                return true;
            }
        }
        return false;
    }

    private static String[] concat(String[] a, String[] b) {
        java.util.LinkedHashSet<String> all = new java.util.LinkedHashSet<>(java.util.Arrays.asList(a));
        all.addAll(java.util.Arrays.asList(b));
        return all.toArray(new String[0]);
    }

    /** An open dialog for media: video and audio files shown by default, with filters for each kind and for all files. */
    static JFileChooser mediaChooser(File folder, Runnable whenFocused) {
        JFileChooser chooser = new JFileChooser(folder) {
            private static final long serialVersionUID = 1L;

            @Override
            protected javax.swing.JDialog createDialog(java.awt.Component parent) {
                javax.swing.JDialog dialog = super.createDialog(parent);
                // Said once the dialog has the keyboard, for a program that types into it.
                dialog.addWindowFocusListener(new java.awt.event.WindowAdapter() {
                    @Override
                    public void windowGainedFocus(java.awt.event.WindowEvent e) {
                        whenFocused.run();
                    }
                });
                return dialog;
            }
        };
        chooser.setMultiSelectionEnabled(true);
        FileNameExtensionFilter media = new FileNameExtensionFilter("Media files (video and audio)",
                concat(VIDEO, AUDIO));
        chooser.addChoosableFileFilter(media);
        chooser.addChoosableFileFilter(new FileNameExtensionFilter("Video files", VIDEO));
        chooser.addChoosableFileFilter(new FileNameExtensionFilter("Audio files", AUDIO));
        chooser.addChoosableFileFilter(new FileNameExtensionFilter("Subtitle files", SUBTITLES));
        chooser.setAcceptAllFileFilterUsed(true);
        chooser.setFileFilter(media);
        return chooser;
    }

    /** An open dialog for subtitle files. */
    static JFileChooser subtitleChooser(File folder) {
        JFileChooser chooser = new JFileChooser(folder);
        FileNameExtensionFilter subs = new FileNameExtensionFilter("Subtitle files (SRT, WebVTT, SSA/ASS, ...)",
                SUBTITLES);
        chooser.addChoosableFileFilter(subs);
        chooser.setAcceptAllFileFilterUsed(true);
        chooser.setFileFilter(subs);
        return chooser;
    }
}
