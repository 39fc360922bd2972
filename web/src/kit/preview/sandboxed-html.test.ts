import { describe, expect, it } from "vitest";
import { sandboxedHtml } from "./sandboxed-html";

const cleaned = (html: string) => sandboxedHtml(html).body.innerHTML;

describe("sandboxedHtml", () => {
  it("keeps nothing that runs", () => {
    const html = cleaned(
      '<script>alert(1)</script><img src="x" onerror="alert(2)"><form action="/x"><input name="a">in form</form>' +
        '<iframe src="https://a.se"></iframe><a href="javascript:alert(3)">js</a><a href="java\tscript:alert(4)">tab</a>' +
        '<svg><a><animate attributeName="href" values="javascript:alert(5)"/><text>svg</text></a></svg>' +
        '<template><img src=x onerror="alert(6)"><script>alert(7)</script></template><div onclick="x()">div</div>',
    );
    expect(html).not.toMatch(/script|onerror|onclick|<form|<iframe|javascript|animate|alert/i);
    expect(html).toContain("in form");
    const body = sandboxedHtml('<form><a href="javascript:x">js</a></form>').body;
    expect(body.querySelector("div > a")?.hasAttribute("href")).toBe(false);
  });

  it.each([
    ["https://a.se/x", true],
    ["mailto:a@b.se", true],
    ["cid:part1", true],
    ["#top", true],
    [" JAVASCRIPT:alert(1)", false],
    ["data:text/html,x", false],
    ["vbscript:x", false],
    ["relative/page.html", false],
  ])("keeps the link %s: %s", (href, kept) => {
    expect(sandboxedHtml(`<a href="${href}">x</a>`).body.querySelector("a")?.hasAttribute("href")).toBe(kept);
  });

  it("collects pictures in order of first appearance, without repeats, and moves their references aside", () => {
    const { body, sheets, pictures } = sandboxedHtml(
      '<html><head><style>@import url("https://evil/x.css"); @font-face { src: url(https://f/f.woff) } .a { background: url(\'https://w/1.png\') }</style></head>' +
        '<body background="CID:bg"><img src=" cid:logo "><img src="data:image/png;base64,AAAA"><img src="https://w/1.png">' +
        '<div style="background:url(https://w/2.png)" title="t">x</div><img src="ftp://x/y.png"></body></html>',
    );
    expect(sheets).toHaveLength(1);
    expect(sheets[0]).not.toMatch(/@import|@font-face/);
    expect(pictures).toEqual({ own: ["cid:bg", "cid:logo"], web: ["https://w/1.png", "https://w/2.png"], written: ["data:image/png;base64,AAAA"] });
    expect(body.getAttribute("data-background")).toBe("cid:bg");
    expect(body.hasAttribute("background")).toBe(false);
    const images = [...body.querySelectorAll("img")];
    expect(images.map((img) => img.getAttribute("data-picture"))).toEqual(["cid:logo", "data:image/png;base64,AAAA", "https://w/1.png", null]);
    expect(images.some((img) => img.hasAttribute("src"))).toBe(false);
    expect(body.innerHTML).toContain('data-style="background:url(https://w/2.png)"');
    expect(body.innerHTML).not.toContain(" style=");
  });
});
