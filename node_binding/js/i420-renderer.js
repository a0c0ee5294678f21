// Draws planar I420 frames (GetVideoFrame's layout: full-size luma, then the quarter-size U and V
// planes) on a canvas. WebGL uploads the three planes as textures and converts them on the GPU with
// the BT.601 limited-range matrix; where WebGL is missing the same conversion runs on a 2D canvas.
// Loads as a page script (window.ZentoI420Renderer) or as a CommonJS module.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.ZentoI420Renderer = factory();
}(typeof self !== 'undefined' ? self : this, () => {
  'use strict';

  const VERTEX = `
    attribute vec2 position;
    varying vec2 at;
    void main() {
      at = vec2((position.x + 1.0) / 2.0, (1.0 - position.y) / 2.0);
      gl_Position = vec4(position, 0.0, 1.0);
    }`;
  const FRAGMENT = `
    precision mediump float;
    uniform sampler2D planeY;
    uniform sampler2D planeU;
    uniform sampler2D planeV;
    varying vec2 at;
    void main() {
      float c = 1.164 * (texture2D(planeY, at).r * 255.0 - 16.0);
      float d = texture2D(planeU, at).r * 255.0 - 128.0;
      float e = texture2D(planeV, at).r * 255.0 - 128.0;
      gl_FragColor = vec4(vec3(c + 1.596 * e, c - 0.392 * d - 0.813 * e, c + 2.017 * d) / 255.0, 1.0);
    }`;

  function compile(gl, type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    return shader;
  }

  function webglRenderer(canvas) {
    const gl = canvas.getContext('webgl', { preserveDrawingBuffer: true, antialias: false });
    if (!gl) return null;
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);
    const corners = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, corners);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const position = gl.getAttribLocation(program, 'position');
    gl.enableVertexAttribArray(position);
    gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    const textures = ['planeY', 'planeU', 'planeV'].map((name, unit) => {
      const texture = gl.createTexture();
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, texture);
      for (const [key, value] of [[gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR],
        [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, key, value);
      gl.uniform1i(gl.getUniformLocation(program, name), unit);
      return texture;
    });
    return {
      kind: 'webgl',
      draw(i420, width, height) {
        if (canvas.width !== width || canvas.height !== height) {
          canvas.width = width;
          canvas.height = height;
        }
        gl.viewport(0, 0, width, height);
        const chromaWidth = width >> 1;
        const chromaHeight = height >> 1;
        const planes = [
          [0, width, height],
          [width * height, chromaWidth, chromaHeight],
          [width * height + chromaWidth * chromaHeight, chromaWidth, chromaHeight],
        ];
        planes.forEach(([offset, w, h], unit) => {
          gl.activeTexture(gl.TEXTURE0 + unit);
          gl.bindTexture(gl.TEXTURE_2D, textures[unit]);
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE, w, h, 0, gl.LUMINANCE, gl.UNSIGNED_BYTE,
            i420.subarray(offset, offset + w * h));
        });
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      },
    };
  }

  function canvas2dRenderer(canvas) {
    const clamp = (v) => (v < 0 ? 0 : v > 255 ? 255 : v);
    return {
      kind: '2d',
      draw(i420, width, height) {
        canvas.width = width;
        canvas.height = height;
        const context = canvas.getContext('2d');
        const image = context.createImageData(width, height);
        const uPlane = width * height;
        const vPlane = uPlane + (width >> 1) * (height >> 1);
        for (let y = 0; y < height; y += 1) {
          for (let x = 0; x < width; x += 1) {
            const c = 1.164 * (i420[y * width + x] - 16);
            const chroma = (y >> 1) * (width >> 1) + (x >> 1);
            const d = i420[uPlane + chroma] - 128;
            const e = i420[vPlane + chroma] - 128;
            const at = (y * width + x) * 4;
            image.data[at] = clamp(c + 1.596 * e);
            image.data[at + 1] = clamp(c - 0.392 * d - 0.813 * e);
            image.data[at + 2] = clamp(c + 2.017 * d);
            image.data[at + 3] = 255;
          }
        }
        context.putImageData(image, 0, 0);
      },
    };
  }

  // A renderer for canvas: WebGL where the browser offers it, else a 2D canvas.
  function createI420Renderer(canvas) {
    let renderer = null;
    try {
      renderer = webglRenderer(canvas);
    } catch {
      renderer = null;
    }
    return renderer || canvas2dRenderer(canvas);
  }

  return { createI420Renderer };
}));
