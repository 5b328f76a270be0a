"""Prints the pixels of the X screen, or of one window's inside, read with a single XGetImage.

    python x_pixels.py [WINDOW-ID]        (the display from $DISPLAY)

Unlike xwd, it never walks the window tree, so windows of other programs that come and go
meanwhile cannot fail it. It writes one text line, "width height bits_per_pixel
bytes_per_line byte_order red_mask green_mask blue_mask", then the rows of pixels as the
server sent them. A window partly off the screen is cut to the screen, as xwd does. Run as a
program of its own: Xlib ends the process on an X error, after printing it.
"""
from __future__ import annotations

import ctypes
import sys
from ctypes import POINTER, byref, c_int, c_uint, c_ulong, c_void_p

ALL_PLANES = ~0 & 0xFFFFFFFFFFFFFFFF
Z_PIXMAP = 2


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage, those read here."""
    _fields_ = [("width", c_int), ("height", c_int), ("xoffset", c_int), ("format", c_int), ("data", c_void_p),
                ("byte_order", c_int), ("bitmap_unit", c_int), ("bitmap_bit_order", c_int), ("bitmap_pad", c_int),
                ("depth", c_int), ("bytes_per_line", c_int), ("bits_per_pixel", c_int),
                ("red_mask", c_ulong), ("green_mask", c_ulong), ("blue_mask", c_ulong)]


def xlib() -> ctypes.CDLL:
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = c_ulong
    x.XDefaultRootWindow.argtypes = [c_void_p]
    x.XGetGeometry.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_int), POINTER(c_int), POINTER(c_uint),
                               POINTER(c_uint), POINTER(c_uint), POINTER(c_uint)]
    x.XTranslateCoordinates.argtypes = [c_void_p, c_ulong, c_ulong, c_int, c_int, POINTER(c_int), POINTER(c_int),
                                        POINTER(c_ulong)]
    x.XGetImage.restype = POINTER(XImage)
    x.XGetImage.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_ulong, c_int]
    return x


def size(x: ctypes.CDLL, display: int, drawable: int) -> tuple[int, int]:
    root, at_x, at_y = c_ulong(), c_int(), c_int()
    width, height, border, depth = c_uint(), c_uint(), c_uint(), c_uint()
    x.XGetGeometry(display, drawable, byref(root), byref(at_x), byref(at_y), byref(width), byref(height),
                   byref(border), byref(depth))
    return width.value, height.value


def main() -> int:
    x = xlib()
    display = x.XOpenDisplay(None)
    if not display:
        print("x_pixels: cannot open the display", file=sys.stderr)
        return 1
    root = x.XDefaultRootWindow(display)
    screen_width, screen_height = size(x, display, root)
    if len(sys.argv) > 1:
        drawable = int(sys.argv[1], 0)
        width, height = size(x, display, drawable)
        at_x, at_y, child = c_int(), c_int(), c_ulong()
        x.XTranslateCoordinates(display, drawable, root, 0, 0, byref(at_x), byref(at_y), byref(child))
        left, top = max(0, -at_x.value), max(0, -at_y.value)
        right, bottom = min(width, screen_width - at_x.value), min(height, screen_height - at_y.value)
        if right <= left or bottom <= top:
            print(f"x_pixels: window {drawable:#x} is off the screen", file=sys.stderr)
            return 1
    else:
        drawable, left, top, right, bottom = root, 0, 0, screen_width, screen_height
    got = x.XGetImage(display, drawable, left, top, right - left, bottom - top, ALL_PLANES, Z_PIXMAP)
    if not got:
        print("x_pixels: the server sent no image", file=sys.stderr)
        return 1
    image = got.contents
    out = sys.stdout.buffer
    out.write(f"{image.width} {image.height} {image.bits_per_pixel} {image.bytes_per_line} {image.byte_order} "
              f"{image.red_mask} {image.green_mask} {image.blue_mask}\n".encode())
    out.write(ctypes.string_at(image.data, image.bytes_per_line * image.height))
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
