package tev.media;

/** Thrown when the native media engine cannot be brought up for a piece of media. */
public class NativeMediaSystemException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * Creates the exception.
     *
     * @param message what went wrong, for the user
     */
    public NativeMediaSystemException(String message) {
        super(message);
    }
}
