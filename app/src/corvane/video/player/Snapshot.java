package corvane.video.player;

import corvane.video.impl.gstreamer.FrameGrabber;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.awt.image.SinglePixelPackedSampleModel;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.CompletableFuture;
import java.util.stream.IntStream;
import java.util.zip.Adler32;
import java.util.zip.CRC32;
import java.util.zip.Deflater;
import tev.media.NativeMediaSystemException;

/**
 * Writes one frame of a media to a PNG file without playing it: the library's frame grabber
 * decodes from the key frame before the chosen time up to it, with no audio and not in real
 * time. The PNG is compressed on every processor at once, at deflate's fastest level: ImageIO's
 * writer takes longer for a 1080p frame than the grabber takes to decode it.
 */
final class Snapshot {
    private Snapshot() {}

    /** Takes the snapshot that the options ask for; returns the exit status. */
    static int take(Options options, String uri, Console console) {
        Path file;
        try {
            file = Paths.get(options.snapshot);
        } catch (java.nio.file.InvalidPathException e) {
            console.message("jnm-play: cannot write snapshot " + options.snapshot + ": not a path");
            return 1;
        }
        String problem = unwritable(file);
        if (problem != null) {
            console.message("jnm-play: cannot write snapshot " + file + ": " + problem);
            return 1;
        }
        BufferedImage shot;
        long target;
        boolean pastEnd;
        FrameGrabber grabber;
        try {
            grabber = new FrameGrabber(uri);
        } catch (NativeMediaSystemException e) {
            return Main.fail(console, uri, e.getMessage());
        }
        try {
            long duration = grabber.getDuration();
            target = options.at != null ? Math.round(options.at * 1e9) : duration > 0 ? duration / 2 : 0;
            // The grabber gives the last frame for a time at or past the end.
            pastEnd = duration > 0 && target >= duration;
            shot = grabber.grab(target);
        } catch (NativeMediaSystemException | RuntimeException e) {
            grabber.close();
            if (e instanceof RuntimeException) {
                throw (RuntimeException) e;
            }
            return Main.fail(console, uri, e.getMessage());
        }
        // Stopping the pipeline (joining its threads) overlaps writing the file.
        CompletableFuture<Void> closed = CompletableFuture.runAsync(grabber::close);
        try {
            writePng(shot, file);
        } catch (IOException e) {
            console.message("jnm-play: could not write snapshot " + file + ": " + e.getMessage());
            return 1;
        } finally {
            closed.join();
        }
        console.line("snapshot: " + file + " (" + shot.getWidth() + "x" + shot.getHeight() + ", frame at "
                + (pastEnd ? "the end: the media ends before --at" : Time.format(target)) + ")");
        return 0;
    }

    /** Rows compressed as one piece: enough that a piece's flush marker costs nothing. */
    private static final int ROWS_PER_PIECE = 64;

    /**
     * Writes {@code image} to {@code file} as an 8-bit RGB PNG. The rows are cut into pieces that
     * are filtered and compressed in parallel, each ending on a byte boundary (a sync flush), so
     * that they join into one deflate stream; the zlib checksum is taken over the whole.
     */
    static void writePng(BufferedImage image, Path file) throws IOException {
        int width = image.getWidth();
        int height = image.getHeight();
        int[] pixels = packedRgb(image);
        int pieces = (height + ROWS_PER_PIECE - 1) / ROWS_PER_PIECE;
        // Each piece's filtered rows are dropped once deflated and summed: only the compressed
        // pieces are kept, and the pieces' checksums are combined into the whole stream's.
        byte[][] compressed = new byte[pieces][];
        long[] sums = new long[pieces];
        int[] lengths = new int[pieces];
        IntStream.range(0, pieces).parallel().forEach(p -> {
            int first = p * ROWS_PER_PIECE;
            int rows = Math.min(ROWS_PER_PIECE, height - first);
            byte[] filtered = filterRows(pixels, width, first, rows);
            Adler32 pieceSum = new Adler32();
            pieceSum.update(filtered);
            sums[p] = pieceSum.getValue();
            lengths[p] = filtered.length;
            compressed[p] = deflate(filtered, p == pieces - 1);
        });
        long adler = 1;
        int idatLength = 2 + 4;
        for (int p = 0; p < pieces; p++) {
            adler = adlerCombine(adler, sums[p], lengths[p]);
            idatLength += compressed[p].length;
        }
        try (OutputStream os = Files.newOutputStream(file)) {
            DataOutputStream out = new DataOutputStream(new java.io.BufferedOutputStream(os, 1 << 16));
            out.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
            ByteArrayOutputStream header = new ByteArrayOutputStream(13);
            DataOutputStream h = new DataOutputStream(header);
            h.writeInt(width);
            h.writeInt(height);
            h.write(new byte[] {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, adaptive filters, no interlace
            chunk(out, "IHDR", header.toByteArray());
            // One IDAT chunk: zlib header (deflate, 32 KB window, fastest), the pieces, the checksum.
            CRC32 crc = new CRC32();
            byte[] type = "IDAT".getBytes(StandardCharsets.US_ASCII);
            out.writeInt(idatLength);
            out.write(type);
            crc.update(type);
            byte[] zlibHeader = {0x78, 0x01};
            out.write(zlibHeader);
            crc.update(zlibHeader);
            for (byte[] piece : compressed) {
                out.write(piece);
                crc.update(piece);
            }
            long sum = adler;
            byte[] trailer = {(byte) (sum >>> 24), (byte) (sum >>> 16), (byte) (sum >>> 8), (byte) sum};
            out.write(trailer);
            crc.update(trailer);
            out.writeInt((int) crc.getValue());
            chunk(out, "IEND", new byte[0]);
            out.flush();
        }
    }

    private static final long ADLER_BASE = 65521;

    /*
     * The Adler-32 of two byte runs one after the other, from the sum of each and the length of
     * the second: the first sum's A part (1 + its bytes) is counted again in B once for each byte
     * of the second run, and the second run's own sums started from 1 instead of from the
     * first's (A and B of an Adler-32 are taken modulo 65521).
     */
    static long adlerCombine(long first, long second, long secondLength) {
        long n = secondLength % ADLER_BASE;
        long a1 = first & 0xffff;
        long b1 = (first >>> 16) & 0xffff;
        long a2 = second & 0xffff;
        long b2 = (second >>> 16) & 0xffff;
        long a = (a1 + a2 + ADLER_BASE - 1) % ADLER_BASE;
        long b = (b1 + b2 + n * a1 % ADLER_BASE + ADLER_BASE - n) % ADLER_BASE;
        return (b << 16) | a;
    }

    /* The image as 0x00RRGGBB ints, row after row: the grabber's own array where it is that. */
    private static int[] packedRgb(BufferedImage image) {
        int width = image.getWidth();
        if (image.getType() == BufferedImage.TYPE_INT_RGB
                && image.getRaster().getDataBuffer() instanceof DataBufferInt
                && image.getSampleModel() instanceof SinglePixelPackedSampleModel
                && ((SinglePixelPackedSampleModel) image.getSampleModel()).getScanlineStride() == width
                && image.getRaster().getSampleModelTranslateX() == 0
                && image.getRaster().getSampleModelTranslateY() == 0
                && ((DataBufferInt) image.getRaster().getDataBuffer()).getNumBanks() == 1
                && ((DataBufferInt) image.getRaster().getDataBuffer()).getOffset() == 0) {
            return ((DataBufferInt) image.getRaster().getDataBuffer()).getData();
        }
        return image.getRGB(0, 0, width, image.getHeight(), null, 0, width);
    }

    /* Rows first..first+rows-1 as PNG scanlines, each with the Sub filter (each byte less the
     * same colour's byte of the pixel to its left), which keeps flat areas and gradients small. */
    private static byte[] filterRows(int[] pixels, int width, int first, int rows) {
        int stride = 1 + 3 * width;
        byte[] out = new byte[rows * stride];
        for (int y = 0; y < rows; y++) {
            int o = y * stride;
            int in = (first + y) * width;
            out[o++] = 1;
            int pr = 0, pg = 0, pb = 0;
            for (int x = 0; x < width; x++) {
                int rgb = pixels[in + x];
                int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
                out[o++] = (byte) (r - pr);
                out[o++] = (byte) (g - pg);
                out[o++] = (byte) (b - pb);
                pr = r;
                pg = g;
                pb = b;
            }
        }
        return out;
    }

    /* Raw deflate of one piece: the last one ends the stream, the others end with a sync flush. */
    private static byte[] deflate(byte[] data, boolean last) {
        Deflater deflater = new Deflater(Deflater.BEST_SPEED, true);
        try {
            deflater.setInput(data);
            ByteArrayOutputStream out = new ByteArrayOutputStream(data.length / 4 + 64);
            byte[] buffer = new byte[1 << 16];
            if (last) {
                deflater.finish();
                while (!deflater.finished()) {
                    out.write(buffer, 0, deflater.deflate(buffer));
                }
            } else {
                int n;
                do {
                    n = deflater.deflate(buffer, 0, buffer.length, Deflater.SYNC_FLUSH);
                    out.write(buffer, 0, n);
                } while (n == buffer.length || !deflater.needsInput());
            }
            return out.toByteArray();
        } finally {
            deflater.end();
        }
    }

    private static void chunk(DataOutputStream out, String type, byte[] data) throws IOException {
        byte[] name = type.getBytes(StandardCharsets.US_ASCII);
        CRC32 crc = new CRC32();
        crc.update(name);
        crc.update(data);
        out.writeInt(data.length);
        out.write(name);
        out.write(data);
        out.writeInt((int) crc.getValue());
    }

    /** Why {@code file} cannot be written, or null when it can (checked before any media work). */
    static String unwritable(Path file) {
        Path absolute = file.toAbsolutePath();
        if (Files.isDirectory(absolute)) {
            return "it is a directory";
        }
        if (Files.exists(absolute)) {
            return Files.isWritable(absolute) ? null : "the file is not writable";
        }
        Path dir = absolute.getParent();
        if (dir == null || !Files.isDirectory(dir)) {
            return "no such directory " + dir;
        }
        return Files.isWritable(dir) ? null : "the directory " + dir + " is not writable";
    }
}
