/* The frame path's copy of large frames, with streaming stores; in a header
 * of its own so that the benchmark measures this very code. */
#ifndef JNM_DECODINGPLAYER_COPY_H
#define JNM_DECODINGPLAYER_COPY_H

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <glib.h>

/* Copies `size` bytes with streaming stores where the CPU has them; any
 * alignment of either pointer and any size. */
static inline void jnm_decodingplayer_stream_copy(void *dest, const void *src, gsize size)
{
#if defined(__SSE2__)
  auto *d = static_cast<guint8 *>(dest);
  auto *s = static_cast<const guint8 *>(src);
  /* Up to the next cache line of the destination with a plain copy, so that
   * every streaming store below is aligned and fills whole lines. */
  gsize head = (64 - (reinterpret_cast<guintptr>(d) & 63)) & 63;
  if (head > size)
    head = size;
  memcpy(d, s, head);
  d += head;
  s += head;
  size -= head;
  for (; size >= 64; size -= 64, d += 64, s += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 32));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 48));
    _mm_stream_si128(reinterpret_cast<__m128i *>(d), a);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + 48), e);
  }
  /* Streaming stores are weakly ordered: make them visible before Java,
   * possibly on another core, reads the array. */
  _mm_sfence();
  memcpy(d, s, size);
#else
  memcpy(dest, src, size);
#endif
}

#endif
