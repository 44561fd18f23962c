// Drawing helpers for effects: the two steps almost every Render starts with,
// binding the destination and binding the input textures.
#pragma once

class vantRenderer;
class vantResource;

// Binds the render target behind `destination` (what SetDestination gave the
// effect: the screen, a dynamic or an effect output) for drawing and sets its
// viewport; `width` and `height`, when given, receive the viewport's size.
// Returns false and changes nothing when `destination` is no render target.
bool vantBindDestination(vantResource* destination, int* width = nullptr, int* height = nullptr);

// True when `resource` belongs to the texture family (images, cube and volume
// textures, render targets) and has a texture to sample.
bool vantIsTexture(vantResource* resource);

// Binds the texture of `resource` to texture unit `unit` for sampling, with the
// mips of a drawn render target brought up to date, and makes unit 0 active
// again. When `resource` has no texture the unit is unbound and false returned.
bool vantBindTexture(vantRenderer* renderer, int unit, vantResource* resource);
