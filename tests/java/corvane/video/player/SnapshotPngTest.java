package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.awt.image.BufferedImage;
import java.nio.file.Path;
import java.util.Random;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The snapshot's own PNG encoder (rows compressed in parallel pieces joined into one stream):
 * what ImageIO's reader reads back is every pixel that was written, for sizes around the
 * piece boundaries and for images that are not the grabber's packed ints.
 */
class SnapshotPngTest {
    @ParameterizedTest(name = "{0}x{1}, type {2}")
    @CsvSource({
        "1,    1,    1",
        "3,    2,    1",
        "17,   63,   1",
        "17,   64,   1",
        "33,   65,   1",
        "1920, 1080, 1",
        "321,  129,  2",
        "50,   200,  5",
    })
    void whatIsWrittenReadsBackPixelForPixel(int width, int height, int type, @TempDir Path dir) throws Exception {
        BufferedImage image = new BufferedImage(width, height, type);
        Random random = new Random(width * 31L + height);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                // Noise in some rows, flat runs and gradients in others: both deflate paths.
                int rgb = y % 3 == 0 ? random.nextInt() & 0xffffff : ((x * 255 / width) << 16) | ((y & 0xff) << 8) | 0x40;
                image.setRGB(x, y, 0xff000000 | rgb);
            }
        }
        Path file = dir.resolve("shot.png");
        Snapshot.writePng(image, file);
        BufferedImage back = ImageIO.read(file.toFile());
        assertNotNull(back, "ImageIO does not read the file as a PNG");
        assertEquals(width, back.getWidth());
        assertEquals(height, back.getHeight());
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int expected = image.getRGB(x, y) & 0xffffff;
                int actual = back.getRGB(x, y) & 0xffffff;
                if (expected != actual) {
                    assertEquals(String.format("%06x", expected), String.format("%06x", actual), "pixel " + x + "," + y);
                }
            }
        }
    }
}
