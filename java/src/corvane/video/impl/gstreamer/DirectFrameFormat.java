package corvane.video.impl.gstreamer;

/**
 * The pixel format asked of {@linkplain GstMediaDecodingPlayer#useDirectFrameOutput(DirectFrameListener,
 * DirectFrameFormat) direct frame output}, and the format a {@link DirectFrame} reports.
 *
 * <p>Every constant but {@link #NATIVE} names one of GStreamer's raw video formats (its name is
 * {@link #gstName()}); frames are converted to it when the decoder gives another.
 * {@code NATIVE} converts nothing: frames arrive in whatever format the decoder produces, which
 * for most codecs is {@link #I420}.
 */
public enum DirectFrameFormat {
    /**
     * No conversion: the decoder's own format. As the format of a frame, it means a format
     * without a constant here; {@link DirectFrame#formatName()} names it.
     */
    NATIVE(null, 0),
    /** Planar YUV 4:2:0: a Y plane, then U and V planes of half width and half height. */
    I420("I420", 3),
    /** As {@link #I420} with the V plane before the U plane. */
    YV12("YV12", 3),
    /** YUV 4:2:0: a Y plane, then one plane of interleaved U and V bytes at half height. */
    NV12("NV12", 2),
    /** As {@link #NV12} with V before U in the second plane. */
    NV21("NV21", 2),
    /** Planar YUV 4:2:2: U and V planes of half width and full height. */
    Y42B("Y42B", 3),
    /** Planar YUV 4:4:4: three planes of full size. */
    Y444("Y444", 3),
    /** One plane of 8-bit grey. */
    GRAY8("GRAY8", 1),
    /** Packed 24-bit: the bytes red, green, blue per pixel. */
    RGB("RGB", 1),
    /** Packed 24-bit: the bytes blue, green, red per pixel. */
    BGR("BGR", 1),
    /** Packed 32-bit: red, green, blue, one unused byte. */
    RGBx("RGBx", 1),
    /**
     * Packed 32-bit: blue, green, red, one unused byte. Read as little-endian {@code int}s
     * (the planes' byte order on x86), each pixel is {@code 0x..RRGGBB}, the layout of
     * {@link java.awt.image.BufferedImage#TYPE_INT_RGB}.
     */
    BGRx("BGRx", 1),
    /** Packed 32-bit: one unused byte, red, green, blue. */
    xRGB("xRGB", 1),
    /** Packed 32-bit: one unused byte, blue, green, red. */
    xBGR("xBGR", 1),
    /** Packed 32-bit: red, green, blue, alpha. */
    RGBA("RGBA", 1),
    /** Packed 32-bit: blue, green, red, alpha. */
    BGRA("BGRA", 1),
    /** Packed 32-bit: alpha, red, green, blue. */
    ARGB("ARGB", 1),
    /** Packed 32-bit: alpha, blue, green, red (the byte[] output's format). */
    ABGR("ABGR", 1);

    private final String gstName;
    private final int planes;

    DirectFrameFormat(String gstName, int planes) {
        this.gstName = gstName;
        this.planes = planes;
    }

    /**
     * GStreamer's name of the format, e.g. {@code "I420"}; null for {@link #NATIVE}.
     *
     * @return the name, or null
     */
    public String gstName() {
        return gstName;
    }

    /**
     * Number of planes of a frame in this format; 0 for {@link #NATIVE}, whose count varies.
     *
     * @return the number of planes
     */
    public int planes() {
        return planes;
    }

    /**
     * The constant for one of GStreamer's format names.
     *
     * @param gstName a GStreamer format name such as {@code "NV12"}
     * @return the constant with that name, or {@link #NATIVE} when none has it
     */
    public static DirectFrameFormat of(String gstName) {
        for (DirectFrameFormat f : values()) {
            if (f.gstName != null && f.gstName.equals(gstName)) {
                return f;
            }
        }
        return NATIVE;
    }
}
