package tev.media;

/** The one exception the native library raises. */
public class NativeMediaSystemException extends Exception {
    private static final long serialVersionUID = 1L;

    public NativeMediaSystemException(String message) {
        super(message);
    }
}
